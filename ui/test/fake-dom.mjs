// Just enough of a document for the page's renderers (dom.js's builder) to
// run under node: elements with attributes, properties and children, and
// text nodes. `all(root, test)` lists the elements under root (root too)
// that pass `test`.

class FakeNode {
  constructor() { this.childNodes = []; }
  appendChild(child) { this.childNodes.push(child); return child; }
  append(...children) {
    for (const c of children) this.appendChild(typeof c === 'string' ? new FakeText(c) : c);
  }
  replaceChildren(...children) {
    this.childNodes = [];
    this.append(...children);
  }
  get textContent() { return this.childNodes.map((c) => c.textContent).join(''); }
}

class FakeText extends FakeNode {
  constructor(data) { super(); this.data = data; }
  get textContent() { return this.data; }
}

class FakeElement extends FakeNode {
  constructor(tag) { super(); this.tagName = tag.toUpperCase(); this.attributes = new Map(); }
  setAttribute(key, value) { this.attributes.set(key, String(value)); }
  getAttribute(key) { return this.attributes.has(key) ? this.attributes.get(key) : null; }
  hasAttribute(key) { return this.attributes.has(key); }
  get children() { return this.childNodes.filter((c) => c instanceof FakeElement); }
  // Handlers are taken and never run: renderers only attach them.
  addEventListener() {}
  removeEventListener() {}
}

export function installFakeDom() {
  globalThis.Node = FakeNode;
  globalThis.document = {
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => new FakeText(text),
  };
}

export function all(root, test) {
  const roots = Array.isArray(root) ? root : [root];
  const found = [];
  const walk = (node) => {
    if (!(node instanceof FakeElement)) return;
    if (test(node)) found.push(node);
    node.childNodes.forEach(walk);
  };
  roots.filter(Boolean).forEach(walk);
  return found;
}

export const byTag = (tag) => (el) => el.tagName === tag.toUpperCase();
export const byAttr = (key, value) => (el) => el.hasAttribute(key) && (value === undefined || el.getAttribute(key) === value);
