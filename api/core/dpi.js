// Module `dpi`: sizes and positions in logical or physical pixels.
const dpi = (() => {
  const SERIALIZE = core.SERIALIZE_TO_IPC_FN;

  // Accepts (a, b), {a, b} or the tagged form {Logical: {a, b}}.
  function read(args, tag, first, second) {
    if (args.length === 1 && args[0] !== null && typeof args[0] === "object") {
      const value = tag in args[0] ? args[0][tag] : args[0];
      return [value[first], value[second]];
    }
    return [args[0], args[1]];
  }

  class LogicalSize {
    type = "Logical";
    constructor(...args) {
      [this.width, this.height] = read(args, "Logical", "width", "height");
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
    [SERIALIZE]() {
      return { width: this.width, height: this.height };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  class PhysicalSize {
    type = "Physical";
    constructor(...args) {
      [this.width, this.height] = read(args, "Physical", "width", "height");
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    [SERIALIZE]() {
      return { width: this.width, height: this.height };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  // Either kind of size, sent tagged with its kind.
  class Size {
    constructor(size) {
      this.size = size;
    }
    toLogical(scaleFactor) {
      return this.size instanceof LogicalSize ? this.size : this.size.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.size instanceof PhysicalSize ? this.size : this.size.toPhysical(scaleFactor);
    }
    [SERIALIZE]() {
      return { [this.size.type]: { width: this.size.width, height: this.size.height } };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  class LogicalPosition {
    type = "Logical";
    constructor(...args) {
      [this.x, this.y] = read(args, "Logical", "x", "y");
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
    [SERIALIZE]() {
      return { x: this.x, y: this.y };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  class PhysicalPosition {
    type = "Physical";
    constructor(...args) {
      [this.x, this.y] = read(args, "Physical", "x", "y");
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    [SERIALIZE]() {
      return { x: this.x, y: this.y };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  // Either kind of position, sent tagged with its kind.
  class Position {
    constructor(position) {
      this.position = position;
    }
    toLogical(scaleFactor) {
      return this.position instanceof LogicalPosition
        ? this.position
        : this.position.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.position instanceof PhysicalPosition
        ? this.position
        : this.position.toPhysical(scaleFactor);
    }
    [SERIALIZE]() {
      return { [this.position.type]: { x: this.position.x, y: this.position.y } };
    }
    toJSON() {
      return this[SERIALIZE]();
    }
  }

  return {
    LogicalPosition,
    LogicalSize,
    PhysicalPosition,
    PhysicalSize,
    Position,
    Size,
  };
})();

// A size or position given in either kind, wrapped for sending tagged.
function asSize(value) {
  return value instanceof dpi.Size ? value : new dpi.Size(value);
}

function asPosition(value) {
  return value instanceof dpi.Position ? value : new dpi.Position(value);
}
