// A desktop keyring for window tests: a D-Bus session bus of the test's own
// with GNOME's keyring daemon serving the Secret Service on it, unlocked,
// keeping its keyring under a temporary HOME. The program started with
// `env` finds it there; nothing of the machine's own session is touched.
//
//   const keyring = await startKeyring();
//   ... startApp({ env: { ...keyring.env } }) ...
//   await keyring.stop();

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export async function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), 'sf-keyring-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const baseEnv = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(home, 'data') };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
    { env: baseEnv, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const address = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: bus.stdout });
    lines.once('line', (l) => resolve(l.trim()));
    bus.once('error', reject);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime };
  // The daemon forks itself away and serves until the bus goes.
  const unlocked = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'],
    { env: { ...baseEnv, ...env }, input: 'keyring-password', encoding: 'utf8' });
  if (unlocked.status !== 0) throw new Error(`gnome-keyring-daemon: ${unlocked.stderr}`);
  return {
    env,
    async stop() {
      try { process.kill(-bus.pid, 'SIGTERM'); } catch { /* gone */ }
      await new Promise((r) => (bus.exitCode !== null || bus.signalCode !== null ? r() : bus.once('exit', r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}
