// Module `image`: images that the shell holds as resources.
const image = (() => {
  class Image extends core.Resource {
    static async new(rgba, width, height) {
      const rid = await core.invoke("plugin:image|new", {
        rgba: transformImage(rgba),
        width,
        height,
      });
      return new Image(rid);
    }

    // Encoded image bytes (PNG or ICO when the shell supports them).
    static async fromBytes(bytes) {
      const rid = await core.invoke("plugin:image|from_bytes", { bytes: transformImage(bytes) });
      return new Image(rid);
    }

    static async fromPath(filePath) {
      const rid = await core.invoke("plugin:image|from_path", { path: filePath });
      return new Image(rid);
    }

    async rgba() {
      const bytes = await core.invoke("plugin:image|rgba", { rid: this.rid });
      return new Uint8Array(bytes);
    }

    async size() {
      return core.invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // The channel form of any accepted image value: an Image by its resource id,
  // bytes as a list of numbers, a path text unchanged.
  function transformImage(value) {
    if (value === null || value === undefined) {
      return null;
    }
    if (typeof value === "string") {
      return value;
    }
    if (value instanceof Image) {
      return value.rid;
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (ArrayBuffer.isView(value)) {
      return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return value;
  }

  return { Image, transformImage };
})();
