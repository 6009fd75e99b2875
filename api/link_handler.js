// Opens links that a page wants in a new window (target "_blank", or a click
// with Ctrl or Shift held) in the system's browser or mail program instead.
(function () {
  "use strict";
  const PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) {
      return;
    }
    const link = e
      .composedPath()
      .find((el) => el instanceof Node && el.nodeName.toUpperCase() === "A");
    if (!link || !link.href) {
      return;
    }
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) {
      return;
    }
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!PROTOCOLS.includes(url.protocol)) {
      return;
    }
    e.preventDefault();
    const internals = window.__SHELL_INTERNALS__;
    if (internals) {
      internals.invoke("plugin:opener|open_url", { url: url.toString() }).catch(() => {});
    }
  });
})();
