// Module `menu`: native menus and menu items held by the shell.
const menu = (() => {
  // Built-in icons of the macOS menu bar images.
  const NativeIcon = Object.freeze({
    Add: "Add",
    Advanced: "Advanced",
    Bluetooth: "Bluetooth",
    Bookmarks: "Bookmarks",
    Caution: "Caution",
    ColorPanel: "ColorPanel",
    ColumnView: "ColumnView",
    Computer: "Computer",
    EnterFullScreen: "EnterFullScreen",
    Everyone: "Everyone",
    ExitFullScreen: "ExitFullScreen",
    FlowView: "FlowView",
    Folder: "Folder",
    FolderBurnable: "FolderBurnable",
    FolderSmart: "FolderSmart",
    FollowLinkFreestanding: "FollowLinkFreestanding",
    FontPanel: "FontPanel",
    GoLeft: "GoLeft",
    GoRight: "GoRight",
    Home: "Home",
    IChatTheater: "IChatTheater",
    IconView: "IconView",
    Info: "Info",
    InvalidDataFreestanding: "InvalidDataFreestanding",
    LeftFacingTriangle: "LeftFacingTriangle",
    ListView: "ListView",
    LockLocked: "LockLocked",
    LockUnlocked: "LockUnlocked",
    MenuMixedState: "MenuMixedState",
    MenuOnState: "MenuOnState",
    MobileMe: "MobileMe",
    MultipleDocuments: "MultipleDocuments",
    Network: "Network",
    Path: "Path",
    PreferencesGeneral: "PreferencesGeneral",
    QuickLook: "QuickLook",
    RefreshFreestanding: "RefreshFreestanding",
    Refresh: "Refresh",
    Remove: "Remove",
    RevealFreestanding: "RevealFreestanding",
    RightFacingTriangle: "RightFacingTriangle",
    Share: "Share",
    Slideshow: "Slideshow",
    SmartBadge: "SmartBadge",
    StatusAvailable: "StatusAvailable",
    StatusNone: "StatusNone",
    StatusPartiallyAvailable: "StatusPartiallyAvailable",
    StatusUnavailable: "StatusUnavailable",
    StopProgressFreestanding: "StopProgressFreestanding",
    StopProgress: "StopProgress",
    TrashEmpty: "TrashEmpty",
    TrashFull: "TrashFull",
    User: "User",
    UserAccounts: "UserAccounts",
    UserGroup: "UserGroup",
    UserGuest: "UserGuest",
  });

  const invoke = core.invoke;

  // The channel form of an item for the container commands: an existing item
  // as [rid, kind], new item options with their own action channel.
  function itemArg(item) {
    if (item instanceof MenuItemBase) {
      return [item.rid, item.kind];
    }
    return itemOptions(item);
  }

  function itemOptions(options) {
    if (options === null || typeof options !== "object") {
      return options;
    }
    const out = { ...options };
    delete out.action;
    if (typeof options.action === "function") {
      out.handler = new core.Channel(options.action);
    }
    if ("icon" in options) {
      out.icon = image.transformImage(options.icon);
    }
    if (Array.isArray(options.items)) {
      out.items = options.items.map(itemArg);
    }
    return out;
  }

  // Asks the shell for a new menu or item; answers [rid, id].
  async function newItem(kind, options) {
    const handler = new core.Channel();
    let sent = null;
    if (options !== undefined && options !== null) {
      const { action, ...rest } = options;
      if (typeof action === "function") {
        handler.onmessage = action;
      }
      sent = itemOptions(rest);
    }
    return invoke("plugin:menu|new", { kind, options: sent, handler });
  }

  class MenuItemBase extends core.Resource {
    #id;
    #kind;

    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }

    get id() {
      return this.#id;
    }

    get kind() {
      return this.#kind;
    }
  }

  // Text and enabled state, shared by every item kind but the predefined one.
  const textMethods = {
    async text() {
      return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind });
    },
    async setText(text) {
      return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text });
    },
  };

  const enabledMethods = {
    async isEnabled() {
      return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind });
    },
    async setEnabled(enabled) {
      return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled });
    },
  };

  const acceleratorMethods = {
    async setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator });
    },
  };

  const iconMethods = {
    async setIcon(icon) {
      return invoke("plugin:menu|set_icon", {
        rid: this.rid,
        kind: this.kind,
        icon: image.transformImage(icon),
      });
    },
  };

  // Menus and submenus hold items.
  const containerMethods = {
    async append(items) {
      return invoke("plugin:menu|append", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
      });
    },
    async prepend(items) {
      return invoke("plugin:menu|prepend", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
      });
    },
    async insert(items, position) {
      return invoke("plugin:menu|insert", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
        position,
      });
    },
    async remove(item) {
      return invoke("plugin:menu|remove", {
        rid: this.rid,
        kind: this.kind,
        item: [item.rid, item.kind],
      });
    },
    async removeAt(position) {
      const found = await invoke("plugin:menu|remove_at", {
        rid: this.rid,
        kind: this.kind,
        position,
      });
      return found ? itemFromKind(found) : null;
    },
    async items() {
      const list = await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind });
      return list.map(itemFromKind);
    },
    async get(id) {
      const found = await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id });
      return found ? itemFromKind(found) : null;
    },
    // Shows the menu as a pop-up at a position (or at the cursor) in a window
    // (or the current one).
    async popup(at, window) {
      return invoke("plugin:menu|popup", {
        rid: this.rid,
        kind: this.kind,
        window: window ? window.label : null,
        at: at ? asPosition(at) : null,
      });
    },
  };

  function mix(target, ...sources) {
    for (const source of sources) {
      Object.defineProperties(target.prototype, Object.getOwnPropertyDescriptors(source));
    }
    return target;
  }

  class MenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "MenuItem");
    }
    static async new(options) {
      const [rid, id] = await newItem("MenuItem", options);
      return new MenuItem(rid, id);
    }
  }
  mix(MenuItem, textMethods, enabledMethods, acceleratorMethods);

  class CheckMenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "Check");
    }
    static async new(options) {
      const [rid, id] = await newItem("Check", options);
      return new CheckMenuItem(rid, id);
    }
    async isChecked() {
      return invoke("plugin:menu|is_checked", { rid: this.rid });
    }
    async setChecked(checked) {
      return invoke("plugin:menu|set_checked", { rid: this.rid, checked });
    }
  }
  mix(CheckMenuItem, textMethods, enabledMethods, acceleratorMethods);

  class IconMenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "Icon");
    }
    static async new(options) {
      const [rid, id] = await newItem("Icon", options);
      return new IconMenuItem(rid, id);
    }
  }
  mix(IconMenuItem, textMethods, enabledMethods, acceleratorMethods, iconMethods);

  class PredefinedMenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "Predefined");
    }
    static async new(options) {
      const [rid, id] = await newItem("Predefined", options);
      return new PredefinedMenuItem(rid, id);
    }
  }
  mix(PredefinedMenuItem, textMethods);

  class Submenu extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "Submenu");
    }
    static async new(options) {
      const [rid, id] = await newItem("Submenu", options);
      return new Submenu(rid, id);
    }
    async setAsWindowsMenuForNSApp() {
      return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
    }
    async setAsHelpMenuForNSApp() {
      return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
    }
  }
  mix(Submenu, textMethods, enabledMethods, iconMethods, containerMethods);

  class Menu extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, "Menu");
    }
    static async new(options) {
      const [rid, id] = await newItem("Menu", options);
      return new Menu(rid, id);
    }
    // The platform's default menu bar.
    static async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new Menu(rid, id);
    }
    // Answers the menu it replaces, if any.
    async setAsAppMenu() {
      const old = await invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
      return old ? new Menu(old[0], old[1]) : null;
    }
    async setAsWindowMenu(window) {
      const old = await invoke("plugin:menu|set_as_window_menu", {
        rid: this.rid,
        window: window ? window.label : null,
      });
      return old ? new Menu(old[0], old[1]) : null;
    }
  }
  mix(Menu, containerMethods);

  // An item of an answer, [rid, id, kind], as an object of its kind.
  function itemFromKind([rid, id, kind]) {
    switch (kind) {
      case "Menu":
        return new Menu(rid, id);
      case "Submenu":
        return new Submenu(rid, id);
      case "Predefined":
        return new PredefinedMenuItem(rid, id);
      case "Check":
        return new CheckMenuItem(rid, id);
      case "Icon":
        return new IconMenuItem(rid, id);
      default:
        return new MenuItem(rid, id);
    }
  }

  return {
    CheckMenuItem,
    IconMenuItem,
    Menu,
    MenuItem,
    NativeIcon,
    PredefinedMenuItem,
    Submenu,
    itemFromKind,
  };
})();
