// Module `webviewWindow`: a window together with its one web view, answering
// the methods of both.
const webviewWindow = (() => {
  const invoke = core.invoke;
  const { Window } = windowModule;
  const { Webview } = webview;

  class WebviewWindow extends Window {
    constructor(label, options = {}) {
      super(label, { ...options, skip: true });
      this.window = this;
      if (!options.skip) {
        const parent = options.parent;
        invoke("plugin:webview|create_webview_window", {
          options: {
            ...options,
            parent: parent && typeof parent === "object" ? parent.label : parent,
            label,
          },
        })
          .then(() => this.emit("shell://created"))
          .catch((e) => this.emit("shell://error", e));
      }
    }

    static async getByLabel(label) {
      return (await getAllWebviewWindows()).find((w) => w.label === label) || null;
    }

    static getCurrent() {
      return getCurrentWebviewWindow();
    }

    static async getAll() {
      return getAllWebviewWindows();
    }

    async setBackgroundColor(color) {
      await invoke("plugin:window|set_background_color", { color });
      await invoke("plugin:webview|set_webview_background_color", { color });
    }

    // Events addressed to this window's web view, as for a Webview.
    async listen(name, handler) {
      return event.listen(name, handler, {
        target: { kind: "WebviewWindow", label: this.label },
      });
    }

    async once(name, handler) {
      return event.once(name, handler, { target: { kind: "WebviewWindow", label: this.label } });
    }
  }

  // The web view's own methods where the window has none of that name.
  for (const [name, descriptor] of Object.entries(
    Object.getOwnPropertyDescriptors(Webview.prototype)
  )) {
    if (name !== "constructor" && !(name in WebviewWindow.prototype)) {
      Object.defineProperty(WebviewWindow.prototype, name, descriptor);
    }
  }

  function getCurrentWebviewWindow() {
    return new WebviewWindow(currentLabels().webview, { skip: true });
  }

  async function getAllWebviewWindows() {
    const list = await invoke("plugin:webview|get_all_webviews");
    return list.map((w) => new WebviewWindow(w.label, { skip: true }));
  }

  return { WebviewWindow, getAllWebviewWindows, getCurrentWebviewWindow };
})();
