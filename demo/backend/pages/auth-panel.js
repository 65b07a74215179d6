// The account panel: a browser sign-in through the shell, the session kept
// across runs with vocalithAuth, and the service bound to the signed-in account.
"use strict";

(() => {
  const auth = window.vocalithAuth;
  const root = document.getElementById("account");
  if (!root) return;
  if (!auth) {
    root.append(demo.element("div", "hint", "Signing in works inside the desktop app."));
    return;
  }
  const view = { session: null, waiting: false, note: "" };

  function randomNonce() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function button(label, className, onClick) {
    const b = demo.element("button", className, label);
    b.addEventListener("click", () => onClick().catch((e) => { view.note = e.message; render(); }));
    return b;
  }

  function render() {
    root.replaceChildren();
    if (view.session) {
      root.append(demo.element("div", "who", view.session.email),
        demo.element("div", "hint", `account ${view.session.user.slice(0, 8)}…`),
        button("Sign out", "", signOut));
    } else if (view.waiting) {
      root.append(demo.element("div", "who", "Waiting for the browser…"), button("Cancel", "", cancelSignIn));
    } else {
      root.append(demo.element("div", "who", "Signed out"), button("Sign in with browser", "primary", startSignIn));
    }
    if (view.note) root.append(demo.element("div", "hint", view.note));
  }

  // The service restarts for the account; the page starts over with its new token.
  // Awaited, unlike demo.report: a restart of the service or a reload right
  // after would lose a report still on its way.
  function report(kind, detail) {
    return demo.api("POST", "/api/demo/report", { kind, detail, page: location.pathname, at: Date.now() })
      .catch(() => {});
  }

  async function bind(userId) {
    await auth.bind(userId);
    demo.forgetCredential();
    await report("auth-bind", { ok: true, userId });
  }

  async function bindAndReload(userId) {
    await bind(userId);
    location.reload();
  }

  async function startSignIn() {
    const { data } = await demo.api("GET", "/api/demo/auth-config");
    const redirect = `${await auth.oauthRedirectUrl()}?nonce=${randomNonce()}`;
    const link = `${data.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}`;
    view.note = "";
    await auth.openOAuth(link);
    view.waiting = true;
    render();
    await report("oauth-open", { ok: true });
  }

  async function cancelSignIn() {
    await auth.cancelOAuth();
    view.waiting = false;
    render();
  }

  async function signOut() {
    await auth.clear();
    view.session = null;
    render();
    await bindAndReload(null);
  }

  async function receive(result) {
    view.waiting = false;
    await report("oauth-result", result);
    if (result.error) {
      view.note = `Sign-in failed: ${result.error}`;
      render();
      return;
    }
    const { status, data } = await demo.api("POST", "/api/demo/exchange", { code: result.code });
    if (status !== 200) throw new Error(`exchange → ${status}`);
    view.session = { user: data.user_id, email: data.email, token: data.access_token };
    await auth.write(JSON.stringify(view.session));
    render();
    await bindAndReload(view.session.user);
  }

  async function main() {
    render();
    try {
      const stored = await auth.read();
      view.session = stored ? JSON.parse(stored) : null;
      await report("session-read", { found: !!stored, user: view.session && view.session.user });
      if (view.session) await bind(view.session.user);
    } catch (e) {
      view.note = e.message;
      await report("session-read", { error: e.message });
    }
    render();
    auth.onOAuthCallback((result) => receive(result).catch((e) => { view.note = e.message; render(); }));
  }

  main();
})();
