// Module `window`: the shell's windows and the monitors they lie on.

// The labels of this page's window and web view: from the internals' metadata
// when the shell provides it, else the one window "main".
function currentLabels() {
  const meta = (window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.metadata) || {};
  const win = (meta.currentWindow && meta.currentWindow.label) || "main";
  const view = meta.currentWebview || {};
  return { window: win, webview: view.label || win, webviewWindow: view.windowLabel || win };
}

const windowModule = (() => {
  const invoke = core.invoke;
  const { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize } = dpi;

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });

  const ProgressBarStatus = Object.freeze({
    None: "none",
    Normal: "normal",
    Indeterminate: "indeterminate",
    Paused: "paused",
    Error: "error",
  });

  const Effect = Object.freeze({
    AppearanceBased: "appearanceBased",
    Light: "light",
    Dark: "dark",
    MediumLight: "mediumLight",
    UltraDark: "ultraDark",
    Titlebar: "titlebar",
    Selection: "selection",
    Menu: "menu",
    Popover: "popover",
    Sidebar: "sidebar",
    HeaderView: "headerView",
    Sheet: "sheet",
    WindowBackground: "windowBackground",
    HudWindow: "hudWindow",
    FullScreenUI: "fullScreenUI",
    Tooltip: "tooltip",
    ContentBackground: "contentBackground",
    UnderWindowBackground: "underWindowBackground",
    UnderPageBackground: "underPageBackground",
    Mica: "mica",
    MicaDark: "micaDark",
    MicaLight: "micaLight",
    Tabbed: "tabbed",
    TabbedDark: "tabbedDark",
    TabbedLight: "tabbedLight",
    Blur: "blur",
    Acrylic: "acrylic",
  });

  const EffectState = Object.freeze({
    FollowsWindowActiveState: "followsWindowActiveState",
    Active: "active",
    Inactive: "inactive",
  });

  // The event of a close request; the window closes unless a listener
  // prevents it.
  class CloseRequestedEvent {
    #prevented = false;
    constructor(e) {
      this.event = e.event;
      this.id = e.id;
    }
    preventDefault() {
      this.#prevented = true;
    }
    isPreventDefault() {
      return this.#prevented;
    }
  }

  function monitorFrom(m) {
    if (!m) {
      return null;
    }
    return {
      name: m.name,
      scaleFactor: m.scaleFactor,
      position: new PhysicalPosition(m.position),
      size: new PhysicalSize(m.size),
      workArea: {
        position: new PhysicalPosition(m.workArea.position),
        size: new PhysicalSize(m.workArea.size),
      },
    };
  }

  // Queries answered as they come, by method name -> command.
  const QUERIES = {
    scaleFactor: "scale_factor",
    isFullscreen: "is_fullscreen",
    isMinimized: "is_minimized",
    isMaximized: "is_maximized",
    isFocused: "is_focused",
    isDecorated: "is_decorated",
    isResizable: "is_resizable",
    isMaximizable: "is_maximizable",
    isMinimizable: "is_minimizable",
    isClosable: "is_closable",
    isVisible: "is_visible",
    isEnabled: "is_enabled",
    isAlwaysOnTop: "is_always_on_top",
    title: "title",
    theme: "theme",
  };

  // Actions that take only the window's label.
  const ACTIONS = {
    center: "center",
    close: "close",
    destroy: "destroy",
    hide: "hide",
    show: "show",
    maximize: "maximize",
    unmaximize: "unmaximize",
    toggleMaximize: "toggle_maximize",
    minimize: "minimize",
    unminimize: "unminimize",
    setFocus: "set_focus",
    startDragging: "start_dragging",
  };

  // Setters that send the label and the value; the function, when given,
  // turns the argument into its channel form.
  const SETTERS = {
    requestUserAttention: ["request_user_attention"],
    startResizeDragging: ["start_resize_dragging"],
    setTitle: ["set_title"],
    setSize: ["set_size", asSize],
    setMinSize: ["set_min_size", (v) => (v ? asSize(v) : null)],
    setMaxSize: ["set_max_size", (v) => (v ? asSize(v) : null)],
    setSizeConstraints: ["set_size_constraints"],
    setPosition: ["set_position", asPosition],
    setFullscreen: ["set_fullscreen"],
    setSimpleFullscreen: ["set_simple_fullscreen"],
    setResizable: ["set_resizable"],
    setEnabled: ["set_enabled"],
    setMaximizable: ["set_maximizable"],
    setMinimizable: ["set_minimizable"],
    setClosable: ["set_closable"],
    setDecorations: ["set_decorations"],
    setShadow: ["set_shadow"],
    setEffects: ["set_effects"],
    setAlwaysOnTop: ["set_always_on_top"],
    setAlwaysOnBottom: ["set_always_on_bottom"],
    setContentProtected: ["set_content_protected"],
    setIcon: ["set_icon", (v) => image.transformImage(v)],
    setSkipTaskbar: ["set_skip_taskbar"],
    setCursorGrab: ["set_cursor_grab"],
    setCursorVisible: ["set_cursor_visible"],
    setCursorIcon: ["set_cursor_icon"],
    setCursorPosition: ["set_cursor_position", asPosition],
    setIgnoreCursorEvents: ["set_ignore_cursor_events"],
    setProgressBar: ["set_progress_bar"],
    setVisibleOnAllWorkspaces: ["set_visible_on_all_workspaces"],
    setTitleBarStyle: ["set_title_bar_style"],
    setTheme: ["set_theme"],
    setBadgeCount: ["set_badge_count"],
    setBadgeLabel: ["set_badge_label"],
    setOverlayIcon: ["set_overlay_icon", (v) => (v ? image.transformImage(v) : null)],
    setFocusable: ["set_focusable"],
  };

  class Window {
    constructor(label, options = {}) {
      this.label = label;
      this.listeners = Object.create(null);
      if (!options.skip) {
        invoke("plugin:window|create", { options: { ...options, parent: parentLabel(options), label } })
          .then(() => this.emit("shell://created"))
          .catch((e) => this.emit("shell://error", e));
      }
    }

    static async getByLabel(label) {
      return (await getAllWindows()).find((w) => w.label === label) || null;
    }

    static getCurrent() {
      return getCurrentWindow();
    }

    static async getAll() {
      return getAllWindows();
    }

    static async getFocusedWindow() {
      for (const w of await getAllWindows()) {
        if (await w.isFocused()) {
          return w;
        }
      }
      return null;
    }

    async innerPosition() {
      return new PhysicalPosition(await invoke("plugin:window|inner_position", { label: this.label }));
    }

    async outerPosition() {
      return new PhysicalPosition(await invoke("plugin:window|outer_position", { label: this.label }));
    }

    async innerSize() {
      return new PhysicalSize(await invoke("plugin:window|inner_size", { label: this.label }));
    }

    async outerSize() {
      return new PhysicalSize(await invoke("plugin:window|outer_size", { label: this.label }));
    }

    async setBackgroundColor(color) {
      return invoke("plugin:window|set_background_color", { color });
    }

    async clearEffects() {
      return invoke("plugin:window|set_effects", { label: this.label, value: null });
    }

    // Events addressed to this window.
    async listen(name, handler) {
      return event.listen(name, handler, { target: { kind: "Window", label: this.label } });
    }

    async once(name, handler) {
      return event.once(name, handler, { target: { kind: "Window", label: this.label } });
    }

    async emit(name, payload) {
      return event.emit(name, payload);
    }

    async emitTo(target, name, payload) {
      return event.emitTo(target, name, payload);
    }

    async onResized(handler) {
      return this.listen(event.ShellEvent.WINDOW_RESIZED, (e) => {
        e.payload = new PhysicalSize(e.payload);
        handler(e);
      });
    }

    async onMoved(handler) {
      return this.listen(event.ShellEvent.WINDOW_MOVED, (e) => {
        e.payload = new PhysicalPosition(e.payload);
        handler(e);
      });
    }

    // The window is destroyed after the handler unless it prevents that.
    async onCloseRequested(handler) {
      return this.listen(event.ShellEvent.WINDOW_CLOSE_REQUESTED, async (e) => {
        const request = new CloseRequestedEvent(e);
        await handler(request);
        if (!request.isPreventDefault()) {
          await this.destroy();
        }
      });
    }

    async onFocusChanged(handler) {
      const stopFocus = await this.listen(event.ShellEvent.WINDOW_FOCUS, (e) =>
        handler({ ...e, payload: true })
      );
      const stopBlur = await this.listen(event.ShellEvent.WINDOW_BLUR, (e) =>
        handler({ ...e, payload: false })
      );
      return async () => {
        await stopFocus();
        await stopBlur();
      };
    }

    async onScaleChanged(handler) {
      return this.listen(event.ShellEvent.WINDOW_SCALE_FACTOR_CHANGED, handler);
    }

    async onThemeChanged(handler) {
      return this.listen(event.ShellEvent.WINDOW_THEME_CHANGED, handler);
    }

    async onDragDropEvent(handler) {
      const kinds = [
        [event.ShellEvent.DRAG_ENTER, "enter"],
        [event.ShellEvent.DRAG_OVER, "over"],
        [event.ShellEvent.DRAG_DROP, "drop"],
        [event.ShellEvent.DRAG_LEAVE, "leave"],
      ];
      const stops = [];
      for (const [name, type] of kinds) {
        stops.push(
          await this.listen(name, (e) => {
            const payload = { type, ...(e.payload || {}) };
            if (payload.position) {
              payload.position = new PhysicalPosition(payload.position);
            }
            handler({ ...e, payload });
          })
        );
      }
      return async () => {
        for (const stop of stops) {
          await stop();
        }
      };
    }
  }

  for (const [method, command] of Object.entries(QUERIES)) {
    Window.prototype[method] = async function () {
      return invoke(`plugin:window|${command}`, { label: this.label });
    };
  }
  for (const [method, command] of Object.entries(ACTIONS)) {
    Window.prototype[method] = async function () {
      return invoke(`plugin:window|${command}`, { label: this.label });
    };
  }
  for (const [method, [command, convert]] of Object.entries(SETTERS)) {
    Window.prototype[method] = async function (value) {
      return invoke(`plugin:window|${command}`, {
        label: this.label,
        value: convert ? convert(value) : value,
      });
    };
  }

  function parentLabel(options) {
    const parent = options.parent;
    if (parent === undefined || parent === null) {
      return undefined;
    }
    return typeof parent === "string" ? parent : parent.label;
  }

  function getCurrentWindow() {
    return new Window(currentLabels().window, { skip: true });
  }

  async function getAllWindows() {
    const labels = await invoke("plugin:window|get_all_windows");
    return labels.map((label) => new Window(label, { skip: true }));
  }

  async function currentMonitor() {
    return monitorFrom(await invoke("plugin:window|current_monitor"));
  }

  async function primaryMonitor() {
    return monitorFrom(await invoke("plugin:window|primary_monitor"));
  }

  async function monitorFromPoint(x, y) {
    return monitorFrom(await invoke("plugin:window|monitor_from_point", { x, y }));
  }

  async function availableMonitors() {
    return (await invoke("plugin:window|available_monitors")).map(monitorFrom);
  }

  async function cursorPosition() {
    return new PhysicalPosition(await invoke("plugin:window|cursor_position"));
  }

  return {
    CloseRequestedEvent,
    Effect,
    EffectState,
    LogicalPosition,
    LogicalSize,
    PhysicalPosition,
    PhysicalSize,
    ProgressBarStatus,
    UserAttentionType,
    Window,
    availableMonitors,
    currentMonitor,
    cursorPosition,
    getAllWindows,
    getCurrentWindow,
    monitorFromPoint,
    primaryMonitor,
  };
})();

