// Buttons for the link commands: a checkout link on the demo's billing domain
// and the English terms page (both named in links-config.json among the
// resources). The shell opens them in the browser.
"use strict";

(() => {
  const add = (name, label, call) => {
    const entry = bridgeObjects.find(([n]) => n === name);
    if (entry) entry[1].push([label, call]);
  };
  add("vocalithBilling", "open checkout",
    () => window.vocalithBilling.open("https://billing.example/checkout?plan=demo"));
  add("vocalithUi", "openLegal(terms)",
    () => window.vocalithUi.openLegal("https://vocalith.example/en/terms/"));
  renderBridge();
})();
