// Module `webview`: the web views inside the shell's windows.
const webview = (() => {
  const invoke = core.invoke;
  const { PhysicalPosition, PhysicalSize } = dpi;
  const { Window } = windowModule;

  class Webview {
    // `window` is the Window that holds the web view.
    constructor(window, label, options = {}) {
      this.window = window;
      this.label = label;
      this.listeners = Object.create(null);
      if (!options.skip) {
        invoke("plugin:webview|create_webview", {
          windowLabel: window.label,
          options: { ...options, label },
        })
          .then(() => this.emit("shell://created"))
          .catch((e) => this.emit("shell://error", e));
      }
    }

    static async getByLabel(label) {
      return (await getAllWebviews()).find((w) => w.label === label) || null;
    }

    static getCurrent() {
      return getCurrentWebview();
    }

    static async getAll() {
      return getAllWebviews();
    }

    async position() {
      return new PhysicalPosition(await invoke("plugin:webview|webview_position", { label: this.label }));
    }

    async size() {
      return new PhysicalSize(await invoke("plugin:webview|webview_size", { label: this.label }));
    }

    async close() {
      return invoke("plugin:webview|webview_close", { label: this.label });
    }

    async hide() {
      return invoke("plugin:webview|webview_hide", { label: this.label });
    }

    async show() {
      return invoke("plugin:webview|webview_show", { label: this.label });
    }

    async setFocus() {
      return invoke("plugin:webview|set_webview_focus", { label: this.label });
    }

    async setSize(size) {
      return invoke("plugin:webview|set_webview_size", { label: this.label, value: asSize(size) });
    }

    async setPosition(position) {
      return invoke("plugin:webview|set_webview_position", {
        label: this.label,
        value: asPosition(position),
      });
    }

    async setAutoResize(autoResize) {
      return invoke("plugin:webview|set_webview_auto_resize", { label: this.label, value: autoResize });
    }

    async setZoom(scaleFactor) {
      return invoke("plugin:webview|set_webview_zoom", { label: this.label, value: scaleFactor });
    }

    // Moves the web view into another window (a Window or its label).
    async reparent(window) {
      return invoke("plugin:webview|reparent", {
        label: this.label,
        window: typeof window === "string" ? window : window.label,
      });
    }

    async clearAllBrowsingData() {
      return invoke("plugin:webview|clear_all_browsing_data");
    }

    async setBackgroundColor(color) {
      return invoke("plugin:webview|set_webview_background_color", { color });
    }

    // Events addressed to this web view.
    async listen(name, handler) {
      return event.listen(name, handler, { target: { kind: "Webview", label: this.label } });
    }

    async once(name, handler) {
      return event.once(name, handler, { target: { kind: "Webview", label: this.label } });
    }

    async emit(name, payload) {
      return event.emit(name, payload);
    }

    async emitTo(target, name, payload) {
      return event.emitTo(target, name, payload);
    }
  }

  function getCurrentWebview() {
    const labels = currentLabels();
    return new Webview(new Window(labels.webviewWindow, { skip: true }), labels.webview, {
      skip: true,
    });
  }

  async function getAllWebviews() {
    const list = await invoke("plugin:webview|get_all_webviews");
    return list.map(
      (w) => new Webview(new Window(w.windowLabel, { skip: true }), w.label, { skip: true })
    );
  }

  return { Webview, getAllWebviews, getCurrentWebview };
})();
