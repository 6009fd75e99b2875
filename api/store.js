// Member `store` of the global API object: key-value settings stores that the
// shell keeps as JSON files.
if ("__SHELL__" in window) {
  var __SHELL_STORE__ = (function () {
    "use strict";

    function internals() {
      return window.__SHELL_INTERNALS__;
    }

    function invoke(cmd, args = {}, options) {
      return internals().invoke(cmd, args, options);
    }

    class Resource {
      #rid;

      constructor(rid) {
        this.#rid = rid;
      }

      get rid() {
        return this.#rid;
      }

      async close() {
        return invoke("plugin:resources|close", { rid: this.rid });
      }
    }

    const CHANGE_EVENT = "store://change";

    // Listens to the change event of every store; resolves to a function that
    // stops listening.
    async function listenChanges(handler) {
      const callbackId = internals().transformCallback((e) => handler(e.payload));
      let eventId;
      try {
        eventId = await invoke("plugin:event|listen", {
          event: CHANGE_EVENT,
          target: { kind: "Any" },
          handler: callbackId,
        });
      } catch (e) {
        internals().unregisterCallback(callbackId);
        throw e;
      }
      return async () => {
        internals().unregisterCallback(callbackId);
        await invoke("plugin:event|unlisten", { event: CHANGE_EVENT, eventId });
      };
    }

    class Store extends Resource {
      static async load(path, options) {
        const rid = await invoke("plugin:store|load", { path, options });
        return new Store(rid);
      }

      // The store already loaded for this path, or null.
      static async get(path) {
        const rid = await invoke("plugin:store|get_store", { path });
        return rid === null || rid === undefined ? null : new Store(rid);
      }

      async set(key, value) {
        await invoke("plugin:store|set", { rid: this.rid, key, value });
      }

      async get(key) {
        const [value, exists] = await invoke("plugin:store|get", { rid: this.rid, key });
        return exists ? value : undefined;
      }

      async has(key) {
        return invoke("plugin:store|has", { rid: this.rid, key });
      }

      async delete(key) {
        return invoke("plugin:store|delete", { rid: this.rid, key });
      }

      async clear() {
        await invoke("plugin:store|clear", { rid: this.rid });
      }

      async reset() {
        await invoke("plugin:store|reset", { rid: this.rid });
      }

      async keys() {
        return invoke("plugin:store|keys", { rid: this.rid });
      }

      async values() {
        return invoke("plugin:store|values", { rid: this.rid });
      }

      async entries() {
        return invoke("plugin:store|entries", { rid: this.rid });
      }

      async length() {
        return invoke("plugin:store|length", { rid: this.rid });
      }

      // Reads the file again; option: ignoreDefaults.
      async reload(options) {
        await invoke("plugin:store|reload", { rid: this.rid, ...options });
      }

      async save() {
        await invoke("plugin:store|save", { rid: this.rid });
      }

      // Calls back with the key's new value, or undefined once it is gone.
      async onKeyChange(key, callback) {
        return listenChanges((change) => {
          if (change.resourceId === this.rid && change.key === key) {
            callback(change.exists ? change.value : undefined);
          }
        });
      }

      // Calls back with each changed key and its new value (undefined once gone).
      async onChange(callback) {
        return listenChanges((change) => {
          if (change.resourceId === this.rid) {
            callback(change.key, change.exists ? change.value : undefined);
          }
        });
      }
    }

    // A store that loads itself on first use.
    class LazyStore {
      #store = null;

      constructor(path, options) {
        this.path = path;
        this.options = options;
      }

      get store() {
        if (!this.#store) {
          this.#store = Store.load(this.path, this.options);
          // A failed load is tried again on the next use.
          this.#store.catch(() => {
            this.#store = null;
          });
        }
        return this.#store;
      }

      async init() {
        await this.store;
      }

      // Closes the store only if it was loaded.
      async close() {
        if (this.#store) {
          const store = await this.#store;
          this.#store = null;
          await store.close();
        }
      }
    }
    for (const name of Object.getOwnPropertyNames(Store.prototype)) {
      if (name !== "constructor") {
        LazyStore.prototype[name] = async function (...args) {
          return (await this.store)[name](...args);
        };
      }
    }

    async function load(path, options) {
      return Store.load(path, options);
    }

    async function getStore(path) {
      return Store.get(path);
    }

    return { LazyStore, Store, getStore, load };
  })();
  Object.defineProperty(window.__SHELL__, "store", { value: __SHELL_STORE__ });
}
