// Just enough of a page for the connection screen's script: the elements it
// uses, timers it can be asked to run, the network flag and the location.
var world = { navigations: [], reloads: 0, timers: [], console: [], online: true };

class ClassList {
  constructor(names) { this.names = new Set(names); }
  add(name) { this.names.add(name); }
  remove(name) { this.names.delete(name); }
  contains(name) { return this.names.has(name); }
}

class Node {}
class Text extends Node {
  constructor(text) { super(); this.text = String(text); }
  get textContent() { return this.text; }
}
class Element extends Node {
  constructor(tag, id, classes = []) {
    super();
    this.tagName = tag.toUpperCase();
    this.id = id || "";
    this.classList = new ClassList(classes);
    this.children = [];
    this.listeners = {};
    this.style = {};
    this.attributes = {};
    this.value = "";
    this.parent = null;
  }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  dispatch(type, event = {}) {
    const e = Object.assign({ defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } }, event);
    return Promise.all((this.listeners[type] || []).map((fn) => fn(e))).then(() => e);
  }
  get textContent() { return this.children.map((c) => c.textContent).join(""); }
  set textContent(text) { this.children = [new Text(text)]; }
  get innerHTML() { throw new Error("markup is not used by this page"); }
  set innerHTML(v) { throw new Error("markup is not used by this page"); }
  append(...nodes) { for (const n of nodes) this.children.push(typeof n === "string" ? new Text(n) : n); }
  replaceChildren(...nodes) { this.children = []; this.append(...nodes); }
  setAttribute(name, value) { this.attributes[name] = String(value); }
  before(node) { node.parent = this.parent; this.parent.children.splice(this.parent.children.indexOf(this), 0, node); }
  remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); }
  // The page's text as a reader would see it, line breaks as "\n".
  get shown() { return this.children.map((c) => c instanceof Text ? c.text : c.tagName === "BR" ? "\n" : c.shown).join(""); }
}

// The address parser of a browser, reduced to what the script asks of it:
// scheme, host and the host's forbidden code points.
class URL {
  constructor(text) {
    const m = /^([a-zA-Z][a-zA-Z0-9+.-]*:)\/\/([^\/?#]*)/.exec(String(text));
    const host = m ? m[2].toLowerCase() : "";
    if (!host || /[\x00-\x20#%\/:<>?@[\\\]^|\x7f]/.test(host)) throw new TypeError("Invalid URL");
    this.protocol = m[1].toLowerCase();
    this.hostname = host;
  }
}

const page = {};
function element(tag, id, classes, parent) {
  const e = new Element(tag, id, classes);
  if (parent) { e.parent = parent; parent.children.push(e); }
  if (id) page[id] = e;
  return e;
}
const body = element("body");
element("div", "loader-screen", ["loader-container"], body);
element("div", "status-message", ["status-text"], page["loader-screen"]).textContent = "Connecting to Cloud...";
element("div", "redirect-fallback", ["hidden"], page["loader-screen"]);
element("button", "manual-redirect-btn", ["btn-primary"], page["redirect-fallback"]);
element("a", "reset-school-link", [], page["redirect-fallback"]);
element("div", "setup-screen", ["setup-container", "hidden"], body);
const card = element("div", "", ["setup-card"], page["setup-screen"]);
element("input", "school-key-input", [], card);
element("button", "connect-btn", ["btn-primary"], card);
element("button", "platform-btn", ["btn-secondary"], card);

var document = {
  readyState: "interactive",
  getElementById(id) {
    const find = (e) => e.id === id ? e : e.children.filter((c) => c instanceof Element).map(find).find(Boolean);
    return find(body) || null;
  },
  createElement(tag) { return new Element(tag); },
  createTextNode(text) { return new Text(text); },
  addEventListener() { throw new Error("the document is parsed already"); },
};
var navigator = { get onLine() { return world.online; } };
var console = {
  log: (...a) => world.console.push(["log", ...a.map(String)]),
  error: (...a) => world.console.push(["error", ...a.map(String)]),
  warn: (...a) => world.console.push(["warn", ...a.map(String)]),
};
function setTimeout(fn, delay) { world.timers.push({ fn, delay }); return world.timers.length; }
var window = {
  listeners: {},
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
  location: {
    set href(address) { new URL(address); world.navigations.push(address); },
    get href() { return "http://shell.localhost/index.html"; },
    reload() { world.reloads++; },
  },
  __SHELL_INTERNALS__: {
    invoke(cmd, args = {}) {
      const answer = JSON.parse(nativeInvoke(cmd, JSON.stringify(args)));
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
  },
};
// What a test reads back after the script ran.
function state() {
  const visible = (id) => !page[id].classList.contains("hidden");
  const error = document.getElementById("setup-error");
  return {
    loader: visible("loader-screen"), setup: visible("setup-screen"), fallback: visible("redirect-fallback"),
    status: page["status-message"].shown,
    statusColour: (page["status-message"].children[0] || {}).style?.color || null,
    setupError: error ? error.textContent : null,
    navigations: world.navigations, reloads: world.reloads,
    timers: world.timers.map((t) => t.delay),
  };
}
function runTimers() { const due = world.timers; world.timers = []; due.forEach((t) => t.fn()); }
