// Module `tray`: icons in the system tray.
const tray = (() => {
  const invoke = core.invoke;

  class TrayIcon extends core.Resource {
    #id;

    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }

    get id() {
      return this.#id;
    }

    static async new(options = {}) {
      const { action, ...rest } = options;
      const handler = new core.Channel(typeof action === "function" ? action : undefined);
      if ("icon" in rest) {
        rest.icon = image.transformImage(rest.icon);
      }
      if (rest.menu) {
        rest.menu = [rest.menu.rid, rest.menu.kind];
      }
      const [rid, id] = await invoke("plugin:tray|new", { options: rest, handler });
      return new TrayIcon(rid, id);
    }

    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }

    static async removeById(id) {
      return invoke("plugin:tray|remove_by_id", { id });
    }

    async setIcon(icon) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: image.transformImage(icon) });
    }

    async setMenu(menu) {
      return invoke("plugin:tray|set_menu", {
        rid: this.rid,
        menu: menu ? [menu.rid, menu.kind] : null,
      });
    }

    async setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip });
    }

    async setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title });
    }

    async setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible });
    }

    async setTempDirPath(path) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path });
    }

    async setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate });
    }

    async setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft });
    }

    // The older name of setShowMenuOnLeftClick.
    async setMenuOnLeftClick(onLeft) {
      return this.setShowMenuOnLeftClick(onLeft);
    }
  }

  return { TrayIcon };
})();
