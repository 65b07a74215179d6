// The page side of the command channel: invoke native commands, keep callbacks
// that native code can reach, and hand the shell's events to their listeners.
// Injected at document start into the top frame of `main` and `overlay`,
// before any script of the page.
(function () {
  "use strict";
  // Only the top frame may hold the key; a frame of any other page must not.
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vh;
  if (!channel || typeof channel.postMessage !== "function") return;

  // Taken now, before the page's scripts run: replacing these later cannot
  // reach the message text that carries the key.
  var post = channel.postMessage;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var promiseThen = Promise.prototype.then;
  var PromiseCtor = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var schedule = window.setTimeout;

  // Replaced per run by the shell.
  var KEY_JSON = stringify("__VH_IPC_KEY__");
  var EVENT_LISTEN = "__VH_EVENT_LISTEN__";
  var EVENT_UNLISTEN = "__VH_EVENT_UNLISTEN__";
  var EVENT_EMIT = "__VH_EVENT_EMIT__";
  var EVENT_EMIT_TO = "__VH_EVENT_EMIT_TO__";

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  // The key is joined in by string concatenation only, never handed to code
  // the page could have replaced (toJSON, getters, prototypes).
  function message(cmd, args) {
    var argsText = args === undefined ? "{}" : stringify(args);
    if (typeof argsText !== "string") argsText = "null";
    return '{"cmd":' + stringify(cmd) + ',"args":' + argsText + ',"key":' + KEY_JSON + "}";
  }

  // Callback registry: a function becomes an id that native answers can name.
  var nextCallbackId = 1;
  var callbacks = new Map();

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }

  // Listener table: event name -> (listener id -> callback id). A listener is
  // added only once the shell has admitted the listen call and named its id.
  var listeners = new Map();

  function addListener(event, eventId, handlerId) {
    var table = listeners.get(event);
    if (!table) {
      table = new Map();
      listeners.set(event, table);
    }
    table.set(eventId, handlerId);
  }

  function unregisterListener(event, eventId) {
    var table = listeners.get(event);
    if (!table) return;
    var handlerId = table.get(eventId);
    table.delete(eventId);
    if (table.size === 0) listeners.delete(event);
    if (handlerId !== undefined) unregisterCallback(handlerId);
  }

  function invoke(cmd, args) {
    cmd = String(cmd);
    var listenEvent, listenHandler;
    if (cmd === EVENT_LISTEN && args) {
      listenEvent = args.event;
      listenHandler = args.handler;
    } else if (cmd === EVENT_UNLISTEN && args) {
      unregisterListener(args.event, args.eventId);
    }
    var answer = new PromiseCtor(function (resolve, reject) {
      var text, pending;
      try {
        text = message(cmd, args);
        pending = apply(post, channel, [text]);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      apply(promiseThen, pending, [
        resolve,
        function (e) {
          reject(errorText(e));
        },
      ]);
    });
    if (cmd !== EVENT_LISTEN) return answer;
    return apply(promiseThen, answer, [
      function (eventId) {
        addListener(listenEvent, eventId, listenHandler);
        return eventId;
      },
    ]);
  }

  function listen(event, handler) {
    var handlerId = transformCallback(handler);
    var args = { event: event, target: { kind: "Any" }, handler: handlerId };
    return apply(promiseThen, invoke(EVENT_LISTEN, args), [
      function (eventId) {
        return function unlisten() {
          unregisterListener(event, eventId);
          return invoke(EVENT_UNLISTEN, { event: event, eventId: eventId });
        };
      },
      function (e) {
        unregisterCallback(handlerId);
        throw e;
      },
    ]);
  }

  function emit(event, payload) {
    return invoke(EVENT_EMIT, { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke(EVENT_EMIT_TO, { target: target, event: event, payload: payload });
  }

  // Called by the shell (evaluated script) with one event for this page.
  function deliver(event, payload) {
    var table = listeners.get(event);
    if (!table) return;
    var entries = [];
    table.forEach(function (handlerId, eventId) {
      entries.push([eventId, handlerId]);
    });
    for (var i = 0; i < entries.length; i++) {
      try {
        runCallback(entries[i][1], { event: event, id: entries[i][0], payload: payload });
      } catch (e) {
        // One listener's error must not keep the event from the others; it
        // still surfaces as an uncaught error of the page.
        schedule(function () {
          throw e;
        }, 0);
      }
    }
  }

  defineProperty(window, "__vhIpc", {
    value: freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      listen: listen,
      emit: emit,
      emitTo: emitTo,
      deliver: deliver,
      events: freeze({ unregisterListener: unregisterListener }),
      commands: freeze({
        listen: EVENT_LISTEN,
        unlisten: EVENT_UNLISTEN,
        emit: EVENT_EMIT,
        emitTo: EVENT_EMIT_TO,
      }),
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
