// Module `event`: listening to and emitting the shell's events.
const event = (() => {
  // Events that the shell itself sends.
  const ShellEvent = Object.freeze({
    WINDOW_RESIZED: "shell://resize",
    WINDOW_MOVED: "shell://move",
    WINDOW_CLOSE_REQUESTED: "shell://close-requested",
    WINDOW_DESTROYED: "shell://destroyed",
    WINDOW_FOCUS: "shell://focus",
    WINDOW_BLUR: "shell://blur",
    WINDOW_SCALE_FACTOR_CHANGED: "shell://scale-change",
    WINDOW_THEME_CHANGED: "shell://theme-changed",
    WINDOW_CREATED: "shell://window-created",
    WEBVIEW_CREATED: "shell://webview-created",
    DRAG_ENTER: "shell://drag-enter",
    DRAG_OVER: "shell://drag-over",
    DRAG_DROP: "shell://drag-drop",
    DRAG_LEAVE: "shell://drag-leave",
  });

  // A label alone addresses every window and web view of that label.
  function toTarget(target) {
    if (target === undefined || target === null) {
      return { kind: "Any" };
    }
    return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
  }

  async function unlisten(name, eventId) {
    await core.invoke("plugin:event|unlisten", { event: name, eventId });
  }

  // Resolves to a function that stops the listener.
  async function listen(name, handler, options) {
    const callbackId = core.transformCallback(handler);
    let eventId;
    try {
      eventId = await core.invoke("plugin:event|listen", {
        event: name,
        target: toTarget(options && options.target),
        handler: callbackId,
      });
    } catch (e) {
      window.__SHELL_INTERNALS__.unregisterCallback(callbackId);
      throw e;
    }
    return async () => {
      window.__SHELL_INTERNALS__.unregisterCallback(callbackId);
      await unlisten(name, eventId);
    };
  }

  async function once(name, handler, options) {
    let stop = null;
    let fired = false;
    stop = await listen(
      name,
      (e) => {
        if (fired) {
          return;
        }
        fired = true;
        if (stop) {
          stop().catch(() => {});
        }
        handler(e);
      },
      options
    );
    if (fired) {
      stop().catch(() => {});
    }
    return stop;
  }

  async function emit(name, payload) {
    await core.invoke("plugin:event|emit", { event: name, payload });
  }

  async function emitTo(target, name, payload) {
    await core.invoke("plugin:event|emit_to", { target: toTarget(target), event: name, payload });
  }

  return { ShellEvent, emit, emitTo, listen, once };
})();
