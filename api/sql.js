// Member `sql` of the global API object: the database client class.
if ("__SHELL__" in window) {
  var __SHELL_SQL__ = (function () {
    "use strict";

    function invoke(cmd, args = {}, options) {
      return window.__SHELL_INTERNALS__.invoke(cmd, args, options);
    }

    class Database {
      constructor(path) {
        this.path = path;
      }

      // Opens (and creates when needed) a database; `path` is its connection text.
      static async load(path) {
        const loaded = await invoke("plugin:sql|load", { db: path });
        return new Database(loaded);
      }

      // A handle on a database without opening it.
      static get(path) {
        return new Database(path);
      }

      async execute(query, bindValues) {
        const [rowsAffected, lastInsertId] = await invoke("plugin:sql|execute", {
          db: this.path,
          query,
          values: bindValues ?? [],
        });
        return { lastInsertId, rowsAffected };
      }

      async select(query, bindValues) {
        return invoke("plugin:sql|select", { db: this.path, query, values: bindValues ?? [] });
      }

      // Closes the named database, or every open one when none is named.
      async close(db) {
        return invoke("plugin:sql|close", { db });
      }
    }

    return Database;
  })();
  Object.defineProperty(window.__SHELL__, "sql", { value: __SHELL_SQL__ });
}
