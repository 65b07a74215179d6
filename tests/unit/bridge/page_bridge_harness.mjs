// Runs the page bridge in bare JavaScript contexts that stand in for a page:
// a window with a location, a document that keeps its listeners, a few
// elements that know their ancestors, and either a stand-in for the IPC
// runtime or the real runtime over a stand-in message handler.
//
//   node page_bridge_harness.mjs <input.json>
//
// input: { bridge, runtime?, scenarios: [{ name, path, ipc?, runtime?, before?, code }] }
// `before` runs before the bridge, `code` after it; both see `host`.
// Prints one result per scenario: { name, calls, notes, uncaught, unhandled, styles,
// unregistered, error? }.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const input = JSON.parse(readFileSync(process.argv[2], "utf8"));

const LISTEN = "plugin:event|listen";
const UNLISTEN = "plugin:event|unlisten";

let current = null;
process.on("unhandledRejection", (reason) => {
  if (current) current.unhandled.push(String(reason && reason.message !== undefined ? reason.message : reason));
});

const turn = () => new Promise((resolve) => setImmediate(resolve));
const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// Only the selector forms the bridge uses: tag, #id, [attr], [attr="value"].
function matchesOne(element, selector) {
  let m;
  if ((m = /^([a-z]+)$/.exec(selector))) return element.tagName === m[1];
  if ((m = /^#([\w-]+)$/.exec(selector))) return element.id === m[1];
  if ((m = /^\[([\w-]+)\]$/.exec(selector))) return element.attributes.has(m[1]);
  if ((m = /^\[([\w-]+)="([^"]*)"\]$/.exec(selector))) return element.attributes.get(m[1]) === m[2];
  throw new Error("selector not understood: " + selector);
}

class Element {
  constructor(tagName, { id = "", attrs = {}, parent = null } = {}) {
    this.tagName = tagName;
    this.id = id;
    this.attributes = new Map(Object.entries(attrs));
    this.parentElement = parent;
  }
  matches(selectors) {
    return selectors.split(",").some((s) => matchesOne(this, s.trim()));
  }
  closest(selectors) {
    for (let e = this; e; e = e.parentElement) if (e.matches(selectors)) return e;
    return null;
  }
}

class EventTarget {
  constructor() {
    this.listeners = [];
  }
  addEventListener(type, fn, options) {
    this.listeners.push({ type, fn, once: !!(options && options.once) });
  }
  dispatch(type, event) {
    for (const l of this.listeners.slice()) {
      if (l.type !== type) continue;
      if (l.once) this.listeners.splice(this.listeners.indexOf(l), 1);
      l.fn(event);
    }
  }
}

function page(scenario) {
  const run = { name: scenario.name, calls: [], notes: [], uncaught: [], unhandled: [], styles: [], unregistered: [] };
  current = run;

  // Answers to commands: a standing outcome per command ({ ok } or { err }),
  // otherwise the call waits until the scenario settles it.
  const outcomes = new Map([[UNLISTEN, { ok: null }]]);
  const waiting = [];
  let nextEventId = 100;
  let nextCallbackId = 1;
  const callbacks = new Map();
  const admitted = new Map(); // event id -> { event, handler }

  function settle(call, outcome) {
    if (call.cmd === LISTEN && !("err" in outcome)) {
      const id = "ok" in outcome ? outcome.ok : nextEventId++;
      if (!scenario.runtime) admitted.set(id, { event: call.args.event, handler: call.args.handler });
      call.resolve(id);
    } else if ("err" in outcome) {
      call.reject(outcome.err);
    } else {
      call.resolve(outcome.ok);
    }
  }

  function answerCall(cmd, args, key) {
    const record = { cmd };
    if (args !== undefined) record.args = copy(args);
    if (key !== undefined) record.key = key;
    run.calls.push(record);
    return new PagePromise((resolve, reject) => {
      const call = { cmd, args, resolve, reject };
      const outcome = outcomes.get(cmd) || (cmd === LISTEN ? {} : "hold");
      if (outcome !== "hold") settle(call, outcome);
      else waiting.push(call);
    });
  }

  const location = { pathname: scenario.path };
  const document = new EventTarget();
  Object.assign(document, {
    readyState: "loading",
    head: { appendChild: (node) => run.styles.push({ parent: "head", tag: node.tagName, text: node.textContent }) },
    documentElement: {
      appendChild: (node) => run.styles.push({ parent: "html", tag: node.tagName, text: node.textContent }),
    },
    createElement: (tagName) => ({ tagName, textContent: "" }),
  });
  const windowEvents = new EventTarget();

  class MediaDevices {}
  MediaDevices.prototype.getDisplayMedia = function () {};

  const sandbox = {
    location,
    document,
    Element,
    MediaDevices,
    innerWidth: 400,
    innerHeight: 300,
    addEventListener: (type, fn, options) => windowEvents.addEventListener(type, fn, options),
    setTimeout: (fn) => {
      Promise.resolve().then(() => {
        try {
          fn();
        } catch (e) {
          run.uncaught.push(String(e && e.message !== undefined ? e.message : e));
        }
      });
      return 0;
    },
    matchMedia: (query) => {
      const m = /^\(max-height: (\d+)px\)$/.exec(query);
      if (!m) throw new Error("media query not understood: " + query);
      return { matches: sandbox.innerHeight <= Number(m[1]) };
    },
  };
  const context = vm.createContext(sandbox);
  const PagePromise = vm.runInContext("Promise", context);
  vm.runInContext("var window = globalThis; window.top = window;", context);

  if (scenario.runtime) {
    vm.runInContext(
      `window.webkit = { messageHandlers: { vh: { postMessage: function (text) { return __post(text); } } } };`,
      context,
    );
    sandbox.__post = (text) => {
      const m = JSON.parse(text);
      return answerCall(m.cmd, m.args, m.key);
    };
    vm.runInContext(input.runtime, context);
  } else if (scenario.ipc !== false) {
    const ipc = {
      invoke: (cmd, args) => {
        if (cmd === UNLISTEN && args) {
          const l = admitted.get(args.eventId);
          if (l) callbacks.delete(l.handler);
          admitted.delete(args.eventId);
        }
        return answerCall(cmd, args);
      },
      transformCallback: (fn) => {
        const id = nextCallbackId++;
        callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: (id) => callbacks.delete(id),
      listen: () => {
        throw new Error("the bridge keeps its own listener ids");
      },
      events: Object.freeze({
        unregisterListener: (event, id) => {
          run.unregistered.push({ event, id });
          const l = admitted.get(id);
          if (l) callbacks.delete(l.handler);
          admitted.delete(id);
        },
      }),
      commands: Object.freeze({ listen: LISTEN, unlisten: UNLISTEN, emit: "plugin:event|emit", emitTo: "plugin:event|emit_to" }),
    };
    vm.runInContext("Object.defineProperty(window, '__vhIpc', { value: Object.freeze(__ipc) }); delete window.__ipc;",
      Object.assign(context, { __ipc: ipc }));
  }

  const host = {
    note: (value) => run.notes.push(copy(value) === undefined ? null : copy(value)),
    // A standing answer for every later call of the command: { ok }, { err } or "hold".
    respond: (cmd, outcome) => outcomes.set(cmd, outcome),
    // Settles the oldest waiting call of that command.
    answer: (cmd, value) => {
      const i = waiting.findIndex((c) => c.cmd === cmd);
      if (i < 0) throw new Error("no waiting call of " + cmd);
      settle(waiting.splice(i, 1)[0], { ok: value });
    },
    fail: (cmd, value) => {
      const i = waiting.findIndex((c) => c.cmd === cmd);
      if (i < 0) throw new Error("no waiting call of " + cmd);
      settle(waiting.splice(i, 1)[0], { err: value });
    },
    // Delivers an event as the shell would, to the listeners it admitted.
    emit: (event, payload) => {
      if (scenario.runtime) return vm.runInContext("__vhIpc", context).deliver(event, payload);
      for (const [id, l] of admitted) {
        const fn = callbacks.get(l.handler);
        if (l.event === event && fn) fn({ event, id, payload });
      }
    },
    listening: (event) => [...admitted.values()].filter((l) => l.event === event).length,
    element: (tagName, options) => new Element(tagName, options),
    // A mouse press on the document; answers whether its default was prevented.
    press: ({ target, button = 0, x = 100, y = 100 }) => {
      const event = {
        type: "mousedown",
        target,
        button,
        clientX: x,
        clientY: y,
        defaultPrevented: false,
        preventDefault() {
          this.defaultPrevented = true;
        },
      };
      document.dispatch("mousedown", event);
      return event.defaultPrevented;
    },
    styleCount: () => run.styles.length,
    fireDocument: (type) => document.dispatch(type, { type }),
    fireWindow: (type) => windowEvents.dispatch(type, { type }),
    settled: async () => {
      for (let i = 0; i < 5; i++) await turn();
    },
  };
  sandbox.host = host;
  return { run, context };
}

const results = [];
for (const scenario of input.scenarios) {
  const { run, context } = page(scenario);
  try {
    if (scenario.before) await vm.runInContext(`(async () => {\n${scenario.before}\n})()`, context);
    vm.runInContext(input.bridge, context);
    await vm.runInContext(`(async () => {\n${scenario.code || ""}\n})()`, context);
    for (let i = 0; i < 5; i++) await turn();
  } catch (e) {
    run.error = String(e && e.stack ? e.stack : e);
  }
  current = null;
  results.push(run);
}
process.stdout.write(JSON.stringify(results));
