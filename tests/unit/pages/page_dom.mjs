// A small stand-in for a browser document, enough to run the embedded guides
// and menu scripts under node: the page's own body markup is parsed into
// elements, the script runs in a fresh context, and the test reads the tree,
// the focus, the navigations and the layout reads the script made.
//
// Layout is not computed: `sizes(element)` (set by the test) answers the box
// of any element the script measures; everything else measures 0 x 0.
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";

const SVG_NS = "http://www.w3.org/2000/svg";

class Node {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.childNodes = [];
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get lastChild() {
    return this.childNodes[this.childNodes.length - 1] || null;
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join("");
  }
  set textContent(value) {
    this.replaceChildren();
    if (value !== "") this.appendChild(new Text(this.ownerDocument, String(value)));
  }
  appendChild(node) {
    if (node.parentNode) node.parentNode.removeChild(node);
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === "string" ? new Text(this.ownerDocument, n) : n);
  }
  removeChild(node) {
    const at = this.childNodes.indexOf(node);
    if (at < 0) throw new Error("not a child");
    this.childNodes.splice(at, 1);
    node.parentNode = null;
    return node;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  replaceChildren(...nodes) {
    for (const n of this.childNodes.slice()) this.removeChild(n);
    this.append(...nodes);
  }
  contains(node) {
    for (let n = node; n; n = n.parentNode) if (n === this) return true;
    return false;
  }
}

class Text extends Node {
  constructor(doc, data) {
    super(doc);
    this.nodeType = 3;
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
  set textContent(value) {
    this.data = String(value);
  }
}

// Compound selectors (tag, #id, .class, [attr], [attr="value"]) joined by spaces.
function parseCompound(text) {
  const parts = [];
  const re = /([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:="([^"]*)")?\]/gy;
  let m;
  while (re.lastIndex < text.length && (m = re.exec(text))) parts.push(m);
  if (re.lastIndex !== text.length) throw new Error("selector not understood: " + text);
  return (element) =>
    parts.every(([, tag, id, cls, attr, value]) => {
      if (tag) return element.localName === tag.toLowerCase();
      if (id) return element.id === id;
      if (cls) return element.classList.contains(cls);
      if (value !== undefined) return element.getAttribute(attr) === value;
      return element.hasAttribute(attr);
    });
}

// Chains of compound selectors joined by descendant (space) or child (">") combinators.
function matcher(selector) {
  const alternatives = selector.split(",").map((alt) => {
    const tokens = alt.trim().replace(/\s*>\s*/g, " > ").split(/\s+/);
    const chain = [];
    for (let i = tokens.length - 1; i >= 0; i--) {
      if (tokens[i] === ">") continue;
      chain.push({ test: parseCompound(tokens[i]), child: tokens[i - 1] === ">" });
    }
    return chain; // innermost first; `child`: the next one must be the direct parent
  });
  const holds = (element, chain, at) => {
    if (at === chain.length) return true;
    if (!chain[at].test(element)) return false;
    if (at + 1 === chain.length) return true;
    for (let n = element.parentNode; n instanceof Element; n = n.parentNode) {
      if (holds(n, chain, at + 1)) return true;
      if (chain[at].child) return false;
    }
    return false;
  };
  return (element) => alternatives.some((chain) => holds(element, chain, 0));
}

class ClassList {
  constructor(element) {
    this.element = element;
  }
  get names() {
    return (this.element.getAttribute("class") || "").split(/\s+/).filter(Boolean);
  }
  set names(list) {
    this.element.setAttribute("class", list.join(" "));
  }
  contains(name) {
    return this.names.includes(name);
  }
  add(...names) {
    this.names = [...new Set([...this.names, ...names])];
  }
  remove(...names) {
    this.names = this.names.filter((n) => !names.includes(n));
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : !!force;
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

class Element extends Node {
  constructor(doc, localName, namespaceURI) {
    super(doc);
    this.nodeType = 1;
    this.localName = localName;
    this.namespaceURI = namespaceURI;
    this.attributes = new Map();
    this.style = {};
    this.listeners = [];
    this.classList = new ClassList(this);
    this.dataset = new Proxy(
      {},
      {
        get: (_, key) => this.getAttribute("data-" + String(key).replace(/[A-Z]/g, (c) => "-" + c.toLowerCase())) ?? undefined,
        set: (_, key, value) => {
          this.setAttribute("data-" + String(key).replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()), value);
          return true;
        },
      },
    );
  }
  get tagName() {
    return this.namespaceURI === SVG_NS ? this.localName : this.localName.toUpperCase();
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  get id() {
    return this.getAttribute("id") || "";
  }
  set id(value) {
    this.setAttribute("id", value);
  }
  get className() {
    return this.getAttribute("class") || "";
  }
  set className(value) {
    this.setAttribute("class", value);
  }
  get lang() {
    return this.getAttribute("lang") || "";
  }
  set lang(value) {
    this.setAttribute("lang", value);
  }
  get hidden() {
    return this.hasAttribute("hidden");
  }
  set hidden(value) {
    if (value) this.setAttribute("hidden", "");
    else this.removeAttribute("hidden");
  }
  get tabIndex() {
    return Number(this.getAttribute("tabindex") ?? -1);
  }
  set tabIndex(value) {
    this.setAttribute("tabindex", value);
  }
  get children() {
    return this.childNodes.filter((n) => n instanceof Element);
  }
  replaceWith(node) {
    const parent = this.parentNode;
    const at = parent.childNodes.indexOf(this);
    if (node.parentNode) node.parentNode.removeChild(node);
    parent.childNodes.splice(at, 1, node);
    node.parentNode = parent;
    this.parentNode = null;
  }
  matches(selector) {
    return matcher(selector)(this);
  }
  closest(selector) {
    const test = matcher(selector);
    for (let n = this; n instanceof Element; n = n.parentNode) if (test(n)) return n;
    return null;
  }
  querySelectorAll(selector) {
    const test = matcher(selector);
    const found = [];
    const walk = (n) => {
      for (const c of n.children) {
        if (test(c)) found.push(c);
        walk(c);
      }
    };
    walk(this);
    return found;
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
  getBoundingClientRect() {
    this.ownerDocument.layoutReads.push(this);
    const { width = 0, height = 0 } = this.ownerDocument.sizes(this) || {};
    return { x: 0, y: 0, left: 0, top: 0, width, height, right: width, bottom: height };
  }
  get offsetWidth() {
    this.ownerDocument.layoutReads.push(this);
    return Math.round((this.ownerDocument.sizes(this) || {}).width || 0);
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  addEventListener(type, fn) {
    this.listeners.push({ type, fn });
  }
}

class Document extends Node {
  constructor() {
    super(null);
    this.ownerDocument = this;
    this.listeners = [];
    this.layoutReads = [];
    this.sizes = () => null;
    this.documentElement = this.createElement("html");
    this.appendChild(this.documentElement);
    this.body = this.createElement("body");
    this.documentElement.appendChild(this.body);
    this.activeElement = this.body;
  }
  get children() {
    return [this.documentElement];
  }
  createElement(name) {
    return new Element(this, name.toLowerCase(), "http://www.w3.org/1999/xhtml");
  }
  createElementNS(ns, name) {
    return new Element(this, name, ns);
  }
  createTextNode(data) {
    return new Text(this, String(data));
  }
  getElementById(id) {
    return this.documentElement.querySelector("#" + id) || null;
  }
  querySelector(selector) {
    return this.documentElement.matches(selector) ? this.documentElement : this.documentElement.querySelector(selector);
  }
  querySelectorAll(selector) {
    return this.documentElement.querySelectorAll(selector);
  }
  addEventListener(type, fn) {
    this.listeners.push({ type, fn });
  }
}

// Dispatches a bubbling event from `target` up to the document; answers the
// event, whose `defaultPrevented` says what the page did with it.
export function dispatch(doc, target, type, fields = {}) {
  const event = {
    type,
    target,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    ...fields,
  };
  for (let n = target; n; n = n.parentNode) {
    for (const l of n.listeners.slice()) if (l.type === type) l.fn(event);
  }
  return event;
}

const VOID = new Set(["meta", "link", "br", "img", "input"]);

// Parses the body of a page's well-formed markup into `doc.body`, leaving out scripts.
function parseBody(doc, html) {
  const open = /<html([^>]*)>/.exec(html);
  if (open) for (const [, name, value] of open[1].matchAll(/([\w-]+)="([^"]*)"/g)) doc.documentElement.setAttribute(name, value);
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1].replace(/<script[\s\S]*?<\/script>/g, "");
  const stack = [doc.body];
  const re = /<\/([\w-]+)>|<([\w-]+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*(\/?)>|([^<]+)/g;
  let svgDepth = 0;
  for (const m of body.matchAll(re)) {
    const [, close, tag, attrs, selfClose, text] = m;
    const top = stack[stack.length - 1];
    if (close) {
      if (stack.pop().localName !== close.toLowerCase()) throw new Error("markup not well formed at </" + close + ">");
      if (close === "svg") svgDepth--;
    } else if (tag) {
      const inSvg = tag === "svg" || svgDepth > 0;
      const element = inSvg ? doc.createElementNS(SVG_NS, tag) : doc.createElement(tag);
      for (const [, name, value] of attrs.matchAll(/([\w-]+)(?:="([^"]*)")?/g)) element.setAttribute(name, value ?? "");
      top.appendChild(element);
      if (!selfClose && !VOID.has(tag)) {
        stack.push(element);
        if (tag === "svg") svgDepth++;
      }
    } else if (text.trim() !== "") {
      top.appendChild(doc.createTextNode(text));
    }
  }
  if (stack.length !== 1) throw new Error("markup not well formed: unclosed elements");
}

const webFolder = () => path.join(process.env.VH_SOURCE_DIR || path.resolve(import.meta.dirname, "../../.."), "web", "splash");

export function readPageFile(name) {
  return readFileSync(path.join(webFolder(), name), "utf8");
}

// Loads `<page>.html`'s body and runs `<page>.js` against it.
export function loadPage(page, { width = 1440, height = 900 } = {}) {
  const doc = new Document();
  parseBody(doc, readPageFile(page + ".html"));
  const navigations = [];
  const context = vm.createContext({ document: doc, innerWidth: width, innerHeight: height });
  context.window = context;
  context.location = {
    get href() {
      return "vocalith://localhost/" + page + ".html";
    },
    set href(value) {
      navigations.push(String(value));
    },
  };
  vm.runInContext(readPageFile(page + ".js"), context, { filename: page + ".js" });
  return { doc, window: context, navigations, run: (code) => vm.runInContext(code, context) };
}
