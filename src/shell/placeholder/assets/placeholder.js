// Stand-in page used while the real interface is not built: asks the native
// side for the bootstrap state and shows the answer as text.
const app = document.getElementById('app');

function show(title, text, cls) {
  const h = document.createElement('h1');
  h.textContent = 'ShepherdFolio Desktop';
  const p = document.createElement('p');
  p.className = 'muted';
  p.textContent = title;
  const pre = document.createElement('pre');
  pre.id = 'bootstrap';
  pre.className = cls;
  pre.textContent = text;
  app.replaceChildren(h, p, pre);
}

async function start() {
  try {
    const handler = window.webkit?.messageHandlers?.invoke;
    if (!handler) throw new Error('the desktop bridge is missing');
    const state = await handler.postMessage({ cmd: 'get_bootstrap_state', args: {} });
    show('Bootstrap state', JSON.stringify(state, null, 2), 'ok');
  } catch (e) {
    show('Desktop backend unavailable', String(e?.message ?? e), 'error');
  }
}

start();
