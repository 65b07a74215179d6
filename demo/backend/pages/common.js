// Shared by the main page and the overlay: talking to this service, and the
// optional desktop bridge (every bridge object is used only when it exists).
"use strict";

const demo = (() => {
  let tokenPromise = null;

  // The access token comes from the desktop shell; outside it there is none.
  function credential() {
    if (!tokenPromise) {
      const auth = window.vocalithAuth;
      tokenPromise = auth && typeof auth.credential === "function"
        ? Promise.resolve(auth.credential()).catch(() => null)
        : Promise.resolve(null);
    }
    return tokenPromise;
  }

  // A restart of the service for another account brings a new token.
  function forgetCredential() {
    tokenPromise = null;
  }

  async function api(method, path, body) {
    const token = await credential();
    if (token === null) throw new Error("no credential");
    const headers = { "X-VH-Token": token };
    const init = { method, headers, cache: "no-store" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    let data = null;
    try { data = await response.json(); } catch (_) { /* empty body */ }
    return { status: response.status, data };
  }

  // Pages tell the service what they saw of the bridge; end-to-end tests read it there.
  function report(kind, detail) {
    api("POST", "/api/demo/report", { kind, detail, page: location.pathname, at: Date.now() }).catch(() => {});
  }

  let script = null;
  async function captionScript() {
    if (!script) script = await (await fetch("/assets/captions.json", { cache: "no-store" })).json();
    return script;
  }

  // A local stand-in for the stream when the page has no credential.
  function preview(onLine, intervalMs = 2400) {
    let index = 0;
    const tick = async () => {
      const lines = await captionScript();
      onLine({ index, ...lines[index % lines.length] });
      index += 1;
    };
    tick();
    return setInterval(tick, intervalMs);
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  return { credential, forgetCredential, api, report, preview, element };
})();
