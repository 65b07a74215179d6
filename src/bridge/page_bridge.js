// The page bridge: the objects through which the local service's pages reach
// the shell. Injected at document start into the top frame of `main` and
// `overlay`, right after the IPC runtime and before any script of the page.
(function () {
  "use strict";
  var ipc = window.__vhIpc;
  if (!ipc || typeof ipc.invoke !== "function") return;

  var platform = "__VH_PLATFORM__";
  var OVERLAY_PATH = "/overlay.html";
  var isOverlay = location.pathname === OVERLAY_PATH;

  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var schedule = window.setTimeout;

  function noop() {}

  function errorText(e) {
    if (typeof e === "string") return e;
    try {
      if (e !== null && e !== undefined && e.message !== undefined) return String(e.message);
      return String(e);
    } catch (ignored) {
      return "Error";
    }
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve) {
      resolve(ipc.invoke(cmd, args));
    }).catch(function (e) {
      throw new Error(errorText(e));
    });
  }

  function send(cmd, args) {
    try {
      ipc.invoke(cmd, args).then(noop, noop);
    } catch (ignored) {
      // Fire and forget: nothing reaches the page.
    }
  }

  // A listener is live once the shell has answered the listen command with its
  // id; unsubscribing before that takes effect as soon as the answer arrives.
  function listen(event, cb) {
    var eventId = null;
    var handlerId = ipc.transformCallback(function (message) {
      cb(message && message.payload);
    });
    var listening = new Promise(function (resolve) {
      resolve(ipc.invoke(ipc.commands.listen, { event: event, target: { kind: "Any" }, handler: handlerId }));
    }).then(
      function (id) {
        eventId = id;
      },
      function () {
        ipc.unregisterCallback(handlerId);
      }
    );
    return function unlisten() {
      listening.then(function () {
        if (eventId === null || eventId === undefined) return;
        var id = eventId;
        eventId = null;
        if (ipc.events && typeof ipc.events.unregisterListener === "function") {
          ipc.events.unregisterListener(event, id);
        }
        send(ipc.commands.unlisten, { event: event, eventId: id });
      });
    };
  }

  function expose(name, object) {
    defineProperty(window, name, {
      value: freeze(object),
      enumerable: true,
      writable: false,
      configurable: true,
    });
  }

  // Sign-in relay: a result may come as the event and as the answer of
  // oauth_pending; the page's callbacks see each result once.
  var oauthCallbacks = new Set();
  var pendingOAuthResult = null;
  var deliveredOAuthId = null;

  function receiveOAuthResult(payload) {
    if (!payload || typeof payload.id !== "string") return;
    var result = payload.result;
    if (!result || !(result.code || result.error)) return;
    if (payload.id === deliveredOAuthId) return;
    if (pendingOAuthResult && payload.id === pendingOAuthResult.id) return;
    pendingOAuthResult = payload;
    deliverOAuthResult();
  }

  function deliverOAuthResult() {
    if (!pendingOAuthResult || oauthCallbacks.size === 0) return;
    var delivered = pendingOAuthResult;
    pendingOAuthResult = null;
    deliveredOAuthId = delivered.id;
    var receivers = Array.from(oauthCallbacks);
    for (var i = 0; i < receivers.length; i++) {
      try {
        receivers[i](delivered.result);
      } catch (e) {
        // One failing callback must not keep the result from the others nor
        // leave it unacknowledged; the error still surfaces on the page.
        schedule(function () {
          throw e;
        }, 0);
      }
    }
    send("oauth_consumed", { id: delivered.id });
  }

  function onOAuthCallback(cb) {
    // Only a function can receive a result; anything else would consume it.
    if (typeof cb !== "function") return noop;
    oauthCallbacks.add(cb);
    Promise.resolve().then(deliverOAuthResult);
    return function () {
      oauthCallbacks.delete(cb);
    };
  }

  listen("oauth-callback", receiveOAuthResult);
  new Promise(function (resolve) {
    resolve(ipc.invoke("oauth_pending"));
  }).then(receiveOAuthResult, noop);

  function toNumber(value) {
    return Number(value) || 0;
  }

  expose("vocalithOverlay", {
    toggle: function () {
      send("toggle_overlay");
    },
    close: function () {
      send("overlay_close");
    },
    onState: function (cb) {
      return listen("overlay-state", function (payload) {
        cb(Boolean(payload));
      });
    },
  });

  if (isOverlay) {
    expose("vocalith", {
      setOverlayPinned: function (pinned) {
        return invoke("overlay_set_pinned", { pinned: pinned === true });
      },
      setOverlayShape: function (shape) {
        return invoke("overlay_set_shape", { shape: String(shape) });
      },
      openOverlayMenu: function (state, x, y, top) {
        return invoke("overlay_menu", { state: state, x: toNumber(x), y: toNumber(y), top: toNumber(top) });
      },
      onOverlayMenu: function (cb) {
        return listen("overlay-menu", function (payload) {
          cb(String(payload));
        });
      },
      finishMeeting: function () {
        return invoke("overlay_finish");
      },
      openApp: function () {
        return invoke("overlay_open_app");
      },
    });
  } else {
    var system = {
      platform: platform,
      openPrivacy: function (kind) {
        return invoke("open_privacy_settings", { kind: kind });
      },
      permissionStatus: function (kind) {
        return invoke("permission_status", { kind: kind });
      },
      requestPermission: function (kind) {
        return invoke("request_permission", { kind: kind });
      },
      captureScreenshot: function () {
        return invoke("report_screenshot");
      },
    };
    if (platform === "darwin") {
      system.startClip = function () {
        return invoke("clip_start");
      };
      system.stopClip = function () {
        return invoke("clip_stop");
      };
      system.cancelClip = function () {
        return invoke("clip_cancel");
      };
    }
    expose("vocalithSystem", system);

    expose("vocalithBilling", {
      open: function (url) {
        return invoke("billing_open", { url: url });
      },
    });

    expose("vocalithUpdates", {
      get: function () {
        return invoke("updates_get");
      },
      check: function () {
        return invoke("updates_check");
      },
      restart: function () {
        return invoke("updates_restart");
      },
      download: function () {
        return invoke("updates_download");
      },
      onState: function (cb) {
        return listen("updates-state", cb);
      },
    });

    // Window clips go through clip_start and its siblings, never through the
    // page's own screen capture.
    if (platform === "darwin" && typeof MediaDevices !== "undefined" && MediaDevices.prototype) {
      delete MediaDevices.prototype.getDisplayMedia;
    }
  }

  expose("vocalithAuth", {
    read: function () {
      return invoke("auth_read");
    },
    clear: function () {
      return invoke("auth_clear");
    },
    write: function (value) {
      return invoke("auth_write", { value: value });
    },
    bind: function (userId) {
      return invoke("auth_bind", { userId: userId });
    },
    credential: function () {
      return invoke("local_credential");
    },
    oauthRedirectUrl: function () {
      return invoke("oauth_redirect_url");
    },
    openOAuth: function (url) {
      return invoke("oauth_open", { url: url });
    },
    cancelOAuth: function () {
      return invoke("oauth_cancel");
    },
    onOAuthCallback: onOAuthCallback,
  });

  expose("vocalithTelemetry", {
    getConsent: function () {
      return invoke("telemetry_get_consent");
    },
    setConsent: function (value) {
      return invoke("telemetry_set_consent", { value: value });
    },
  });

  expose("vocalithUi", {
    setLanguage: function (language) {
      send("ui_language_changed", { language: language });
    },
    ready: function () {
      send("startup_ready");
    },
    openLegal: function (url) {
      return invoke("legal_open", { url: url });
    },
    onNavigate: function (cb) {
      return listen("ui-navigate", cb);
    },
  });

  function reportOverlayError() {
    if (location.pathname === OVERLAY_PATH) send("telemetry_overlay_error");
  }
  window.addEventListener("error", reportOverlayError);
  window.addEventListener("unhandledrejection", reportOverlayError);

  if (!isOverlay) return;

  var CONTROLS = 'button, input, a, select, textarea, [role="menu"]';
  var SHORT_OVERLAY = "(max-height: 199px)";
  var OVERLAY_STYLE = "#hud, #rail { display: none !important; }";
  var RESIZE_CORNER = 16;

  function addOverlayStyle() {
    var style = document.createElement("style");
    style.textContent = OVERLAY_STYLE;
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", addOverlayStyle, { once: true });
  } else {
    addOverlayStyle();
  }

  document.addEventListener("mousedown", function (e) {
    var target = e.target;
    if (e.button !== 0 || !(target instanceof Element)) return;
    if (window.innerWidth - e.clientX < RESIZE_CORNER && window.innerHeight - e.clientY < RESIZE_CORNER) return;
    var noDrag = CONTROLS;
    if (!window.matchMedia(SHORT_OVERLAY).matches) noDrag += ", #caps, #assist";
    if (!target.closest("[data-drag]") || target.closest(noDrag)) return;
    e.preventDefault();
    send("overlay_start_dragging");
  });
})();
