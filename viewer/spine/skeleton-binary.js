// Reader of binary skeletons (.skel) for the 3.6 and 3.7 runtimes, which read only JSON.
// It fills the runtime's own data classes, so a skeleton read here behaves like one read
// from its JSON twin. The two formats differ only in what 3.7 added: the audio path in
// the header, IK compress/stretch/uniform (and compress/stretch in IK timelines), and
// audio, volume and balance of events.

const BONE_ROTATE = 0,
  BONE_TRANSLATE = 1,
  BONE_SCALE = 2,
  BONE_SHEAR = 3;
const SLOT_ATTACHMENT = 0,
  SLOT_COLOR = 1,
  SLOT_TWO_COLOR = 2;
const PATH_POSITION = 0,
  PATH_SPACING = 1,
  PATH_MIX = 2;
const CURVE_STEPPED = 1,
  CURVE_BEZIER = 2;
const ATTACHMENT_TYPES = ["region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"];

const utf8 = new TextDecoder("utf-8", { fatal: true });

class BinaryInput {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.index = 0;
  }

  // DataView throws a RangeError past the end, so a truncated file fails instead of reading zeros.
  readByte() {
    return this.view.getInt8(this.index++);
  }

  readUnsignedByte() {
    return this.view.getUint8(this.index++);
  }

  readBoolean() {
    return this.readUnsignedByte() !== 0;
  }

  readShort() {
    const value = this.view.getInt16(this.index);
    this.index += 2;
    return value;
  }

  readInt32() {
    const value = this.view.getInt32(this.index);
    this.index += 4;
    return value;
  }

  readFloat() {
    const value = this.view.getFloat32(this.index);
    this.index += 4;
    return value;
  }

  // Variable-length int of up to five bytes, seven bits each, low bits first; zig-zag coded
  // unless the value is known to be positive.
  readInt(optimizePositive) {
    let result = 0;
    for (let shift = 0; shift < 35; shift += 7) {
      const b = this.readUnsignedByte();
      result |= (b & 0x7f) << shift;
      if ((b & 0x80) === 0) break;
    }
    return optimizePositive ? result : (result >>> 1) ^ -(result & 1);
  }

  // Length + 1 as a varint, then UTF-8; 0 is the null string.
  readString() {
    const length = this.readInt(true);
    if (length === 0) return null;
    const end = this.index + length - 1;
    if (end > this.bytes.length) throw new RangeError("String runs past the end of the skeleton file");
    const text = utf8.decode(this.bytes.subarray(this.index, end));
    this.index = end;
    return text;
  }

  readFloatArray(count, scale) {
    const array = new Float32Array(count);
    for (let i = 0; i < count; i++) array[i] = this.readFloat() * scale;
    return array;
  }

  readShortArray() {
    const count = this.readInt(true);
    const array = new Array(count);
    for (let i = 0; i < count; i++) array[i] = this.readShort();
    return array;
  }

  readColor(color) {
    const value = this.readInt32();
    color.set(
      ((value >>> 24) & 0xff) / 255,
      ((value >>> 16) & 0xff) / 255,
      ((value >>> 8) & 0xff) / 255,
      (value & 0xff) / 255,
    );
  }
}

// The reader class for one runtime namespace; `formatVersion` is "3.6" or "3.7".
export function createSkeletonBinary(spine, formatVersion) {
  const since37 = formatVersion === "3.7";

  return class SkeletonBinary {
    constructor(attachmentLoader) {
      this.attachmentLoader = attachmentLoader;
      this.scale = 1;
    }

    readSkeletonData(bytes) {
      return new SkeletonReader(spine, since37, this.attachmentLoader, this.scale, new BinaryInput(bytes)).read();
    }
  };
}

// One read of one file; holds the state the format needs while it is read.
class SkeletonReader {
  constructor(spine, since37, attachmentLoader, scale, input) {
    this.spine = spine;
    this.since37 = since37;
    this.attachmentLoader = attachmentLoader;
    this.scale = scale;
    this.input = input;
    this.linkedMeshes = [];
  }

  read() {
    const { spine, input, scale } = this;
    const data = new spine.SkeletonData();
    data.hash = input.readString();
    data.version = input.readString();
    data.width = input.readFloat();
    data.height = input.readFloat();
    const nonessential = input.readBoolean();
    if (nonessential) {
      data.fps = input.readFloat();
      data.imagesPath = input.readString();
      if (this.since37) data.audioPath = input.readString();
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const name = input.readString();
      const parent = i === 0 ? null : data.bones[input.readInt(true)];
      const bone = new spine.BoneData(i, name, parent);
      bone.rotation = input.readFloat();
      bone.x = input.readFloat() * scale;
      bone.y = input.readFloat() * scale;
      bone.scaleX = input.readFloat();
      bone.scaleY = input.readFloat();
      bone.shearX = input.readFloat();
      bone.shearY = input.readFloat();
      bone.length = input.readFloat() * scale;
      bone.transformMode = input.readInt(true);
      if (nonessential) input.readInt32(); // editor colour
      data.bones.push(bone);
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const name = input.readString();
      const slot = new spine.SlotData(i, name, data.bones[input.readInt(true)]);
      input.readColor(slot.color);
      const dark = input.readInt32();
      if (dark !== -1) {
        slot.darkColor = new spine.Color(
          ((dark >>> 16) & 0xff) / 255,
          ((dark >>> 8) & 0xff) / 255,
          (dark & 0xff) / 255,
          1,
        );
      }
      slot.attachmentName = input.readString();
      slot.blendMode = input.readInt(true);
      data.slots.push(slot);
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const ik = new spine.IkConstraintData(input.readString());
      ik.order = input.readInt(true);
      this.readBones(ik.bones, data);
      ik.target = data.bones[input.readInt(true)];
      ik.mix = input.readFloat();
      ik.bendDirection = input.readByte();
      if (this.since37) {
        ik.compress = input.readBoolean();
        ik.stretch = input.readBoolean();
        ik.uniform = input.readBoolean();
      }
      data.ikConstraints.push(ik);
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const transform = new spine.TransformConstraintData(input.readString());
      transform.order = input.readInt(true);
      this.readBones(transform.bones, data);
      transform.target = data.bones[input.readInt(true)];
      transform.local = input.readBoolean();
      transform.relative = input.readBoolean();
      transform.offsetRotation = input.readFloat();
      transform.offsetX = input.readFloat() * scale;
      transform.offsetY = input.readFloat() * scale;
      transform.offsetScaleX = input.readFloat();
      transform.offsetScaleY = input.readFloat();
      transform.offsetShearY = input.readFloat();
      transform.rotateMix = input.readFloat();
      transform.translateMix = input.readFloat();
      transform.scaleMix = input.readFloat();
      transform.shearMix = input.readFloat();
      data.transformConstraints.push(transform);
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const path = new spine.PathConstraintData(input.readString());
      path.order = input.readInt(true);
      this.readBones(path.bones, data);
      path.target = data.slots[input.readInt(true)];
      path.positionMode = input.readInt(true);
      path.spacingMode = input.readInt(true);
      path.rotateMode = input.readInt(true);
      path.offsetRotation = input.readFloat();
      path.position = input.readFloat();
      if (path.positionMode === spine.PositionMode.Fixed) path.position *= scale;
      path.spacing = input.readFloat();
      if (scalesSpacing(spine, path)) path.spacing *= scale;
      path.rotateMix = input.readFloat();
      path.translateMix = input.readFloat();
      data.pathConstraints.push(path);
    }

    const defaultSkin = this.readSkin("default", data, nonessential);
    if (defaultSkin) {
      data.defaultSkin = defaultSkin;
      data.skins.push(defaultSkin);
    }
    for (let i = 0, n = input.readInt(true); i < n; i++) {
      data.skins.push(this.readSkin(input.readString(), data, nonessential));
    }
    this.linkMeshes(data);

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const event = new spine.EventData(input.readString());
      event.intValue = input.readInt(false);
      event.floatValue = input.readFloat();
      event.stringValue = input.readString();
      if (this.since37) {
        event.audioPath = input.readString();
        if (event.audioPath != null) {
          event.volume = input.readFloat();
          event.balance = input.readFloat();
        }
      }
      data.events.push(event);
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      data.animations.push(this.readAnimation(input.readString(), data));
    }
    return data;
  }

  readBones(bones, data) {
    for (let i = 0, n = this.input.readInt(true); i < n; i++) bones.push(data.bones[this.input.readInt(true)]);
  }

  // A skin with no slots is not stored (null), as the JSON form simply leaves it out.
  readSkin(name, data, nonessential) {
    const input = this.input;
    const slotCount = input.readInt(true);
    if (slotCount === 0) return null;
    const skin = new this.spine.Skin(name);
    for (let i = 0; i < slotCount; i++) {
      const slotIndex = input.readInt(true);
      for (let ii = 0, nn = input.readInt(true); ii < nn; ii++) {
        const attachmentName = input.readString();
        const attachment = this.readAttachment(skin, slotIndex, attachmentName, data, nonessential);
        if (attachment) skin.addAttachment(slotIndex, attachmentName, attachment);
      }
    }
    return skin;
  }

  readAttachment(skin, slotIndex, attachmentName, data, nonessential) {
    const { input, scale, attachmentLoader: loader } = this;
    const name = input.readString() ?? attachmentName;
    const type = ATTACHMENT_TYPES[input.readByte()];
    switch (type) {
      case "region": {
        const path = input.readString() ?? name;
        const rotation = input.readFloat();
        const x = input.readFloat(),
          y = input.readFloat();
        const scaleX = input.readFloat(),
          scaleY = input.readFloat();
        const width = input.readFloat(),
          height = input.readFloat();
        const region = loader.newRegionAttachment(skin, name, path);
        input.readColor(region?.color ?? new this.spine.Color());
        if (!region) return null;
        region.path = path;
        region.rotation = rotation;
        region.x = x * scale;
        region.y = y * scale;
        region.scaleX = scaleX;
        region.scaleY = scaleY;
        region.width = width * scale;
        region.height = height * scale;
        region.updateOffset();
        return region;
      }
      case "boundingbox": {
        const vertexCount = input.readInt(true);
        const vertices = this.readVertices(vertexCount);
        const box = loader.newBoundingBoxAttachment(skin, name);
        if (nonessential) input.readColor(box?.color ?? new this.spine.Color());
        if (!box) return null;
        setVertices(box, vertices, vertexCount);
        return box;
      }
      case "mesh": {
        const path = input.readString() ?? name;
        const mesh = loader.newMeshAttachment(skin, name, path);
        input.readColor(mesh?.color ?? new this.spine.Color());
        const vertexCount = input.readInt(true);
        const uvs = input.readFloatArray(vertexCount << 1, 1);
        const triangles = input.readShortArray();
        const vertices = this.readVertices(vertexCount);
        const hullLength = input.readInt(true);
        let edges = null,
          width = 0,
          height = 0;
        if (nonessential) {
          edges = input.readShortArray();
          width = input.readFloat();
          height = input.readFloat();
        }
        if (!mesh) return null;
        mesh.path = path;
        setVertices(mesh, vertices, vertexCount);
        mesh.triangles = triangles;
        mesh.regionUVs = uvs;
        mesh.updateUVs();
        mesh.hullLength = hullLength << 1;
        if (nonessential) {
          mesh.edges = edges;
          mesh.width = width * scale;
          mesh.height = height * scale;
        }
        return mesh;
      }
      case "linkedmesh": {
        const path = input.readString() ?? name;
        const mesh = loader.newMeshAttachment(skin, name, path);
        input.readColor(mesh?.color ?? new this.spine.Color());
        const skinName = input.readString();
        const parent = input.readString();
        const inheritDeform = input.readBoolean();
        let width = 0,
          height = 0;
        if (nonessential) {
          width = input.readFloat();
          height = input.readFloat();
        }
        if (!mesh) return null;
        mesh.path = path;
        mesh.inheritDeform = inheritDeform;
        if (nonessential) {
          mesh.width = width * scale;
          mesh.height = height * scale;
        }
        this.linkedMeshes.push({ mesh, skinName, slotIndex, parent });
        return mesh;
      }
      case "path": {
        const closed = input.readBoolean();
        const constantSpeed = input.readBoolean();
        const vertexCount = input.readInt(true);
        const vertices = this.readVertices(vertexCount);
        const lengths = Array.from(input.readFloatArray(Math.floor(vertexCount / 3), scale));
        const path = loader.newPathAttachment(skin, name);
        if (nonessential) input.readColor(path?.color ?? new this.spine.Color());
        if (!path) return null;
        path.closed = closed;
        path.constantSpeed = constantSpeed;
        setVertices(path, vertices, vertexCount);
        path.lengths = lengths;
        return path;
      }
      case "point": {
        const rotation = input.readFloat();
        const x = input.readFloat(),
          y = input.readFloat();
        const point = loader.newPointAttachment(skin, name);
        if (nonessential) input.readColor(point?.color ?? new this.spine.Color());
        if (!point) return null;
        point.rotation = rotation;
        point.x = x * scale;
        point.y = y * scale;
        return point;
      }
      case "clipping": {
        const endSlotIndex = input.readInt(true);
        const vertexCount = input.readInt(true);
        const vertices = this.readVertices(vertexCount);
        const clip = loader.newClippingAttachment(skin, name);
        if (nonessential) input.readColor(clip?.color ?? new this.spine.Color());
        if (!clip) return null;
        clip.endSlot = data.slots[endSlotIndex];
        setVertices(clip, vertices, vertexCount);
        return clip;
      }
      default:
        throw new Error(`Unknown attachment type in skeleton file: ${name}`);
    }
  }

  // Unweighted: x, y per vertex. Weighted: per vertex a bone count, then per bone its index
  // (into `bones`) and x, y, weight (into `vertices`).
  readVertices(vertexCount) {
    const { input, scale } = this;
    if (!input.readBoolean()) return { vertices: input.readFloatArray(vertexCount << 1, scale), bones: null };
    const weights = [];
    const bones = [];
    for (let i = 0; i < vertexCount; i++) {
      const boneCount = input.readInt(true);
      bones.push(boneCount);
      for (let ii = 0; ii < boneCount; ii++) {
        bones.push(input.readInt(true));
        weights.push(input.readFloat() * scale, input.readFloat() * scale, input.readFloat());
      }
    }
    return { vertices: Float32Array.from(weights), bones };
  }

  linkMeshes(data) {
    for (const { mesh, skinName, slotIndex, parent } of this.linkedMeshes) {
      const skin = skinName == null ? data.defaultSkin : data.findSkin(skinName);
      if (!skin) throw new Error(`Skin not found: ${skinName}`);
      const parentMesh = skin.getAttachment(slotIndex, parent);
      if (!parentMesh) throw new Error(`Parent mesh not found: ${parent}`);
      mesh.setParentMesh(parentMesh);
      mesh.updateUVs();
    }
  }

  readAnimation(name, data) {
    const { spine, input, scale } = this;
    const timelines = [];
    let duration = 0;
    // Every timeline ends with its last frame, whose time is the first entry of that frame.
    const add = (timeline, frameCount) => {
      timelines.push(timeline);
      const entries = timeline.frames.length / frameCount;
      duration = Math.max(duration, timeline.frames[(frameCount - 1) * entries]);
    };
    const readCurves = (timeline, frameCount, readFrame) => {
      for (let frame = 0; frame < frameCount; frame++) {
        readFrame(frame);
        if (frame < frameCount - 1) this.readCurve(timeline, frame);
      }
      add(timeline, frameCount);
    };

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const slotIndex = input.readInt(true);
      for (let ii = 0, nn = input.readInt(true); ii < nn; ii++) {
        const type = input.readByte();
        const frameCount = input.readInt(true);
        if (type === SLOT_ATTACHMENT) {
          const timeline = new spine.AttachmentTimeline(frameCount);
          timeline.slotIndex = slotIndex;
          for (let frame = 0; frame < frameCount; frame++)
            timeline.setFrame(frame, input.readFloat(), input.readString());
          add(timeline, frameCount);
        } else if (type === SLOT_COLOR) {
          const timeline = new spine.ColorTimeline(frameCount);
          timeline.slotIndex = slotIndex;
          const color = new spine.Color();
          readCurves(timeline, frameCount, (frame) => {
            const time = input.readFloat();
            input.readColor(color);
            timeline.setFrame(frame, time, color.r, color.g, color.b, color.a);
          });
        } else if (type === SLOT_TWO_COLOR) {
          const timeline = new spine.TwoColorTimeline(frameCount);
          timeline.slotIndex = slotIndex;
          const light = new spine.Color(),
            dark = new spine.Color();
          readCurves(timeline, frameCount, (frame) => {
            const time = input.readFloat();
            input.readColor(light);
            const value = input.readInt32();
            dark.set(((value >>> 16) & 0xff) / 255, ((value >>> 8) & 0xff) / 255, (value & 0xff) / 255, 1);
            timeline.setFrame(frame, time, light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b);
          });
        } else {
          throw new Error(`Unknown slot timeline type ${type} in animation ${name}`);
        }
      }
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const boneIndex = input.readInt(true);
      for (let ii = 0, nn = input.readInt(true); ii < nn; ii++) {
        const type = input.readByte();
        const frameCount = input.readInt(true);
        if (type === BONE_ROTATE) {
          const timeline = new spine.RotateTimeline(frameCount);
          timeline.boneIndex = boneIndex;
          readCurves(timeline, frameCount, (frame) => timeline.setFrame(frame, input.readFloat(), input.readFloat()));
        } else if (type === BONE_TRANSLATE || type === BONE_SCALE || type === BONE_SHEAR) {
          const Timeline = {
            [BONE_TRANSLATE]: spine.TranslateTimeline,
            [BONE_SCALE]: spine.ScaleTimeline,
            [BONE_SHEAR]: spine.ShearTimeline,
          }[type];
          const timelineScale = type === BONE_TRANSLATE ? scale : 1;
          const timeline = new Timeline(frameCount);
          timeline.boneIndex = boneIndex;
          readCurves(timeline, frameCount, (frame) => {
            const time = input.readFloat();
            const x = input.readFloat() * timelineScale;
            timeline.setFrame(frame, time, x, input.readFloat() * timelineScale);
          });
        } else {
          throw new Error(`Unknown bone timeline type ${type} in animation ${name}`);
        }
      }
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const index = input.readInt(true);
      const frameCount = input.readInt(true);
      const timeline = new spine.IkConstraintTimeline(frameCount);
      timeline.ikConstraintIndex = index;
      readCurves(timeline, frameCount, (frame) => {
        const time = input.readFloat(),
          mix = input.readFloat(),
          bendDirection = input.readByte();
        if (this.since37) timeline.setFrame(frame, time, mix, bendDirection, input.readBoolean(), input.readBoolean());
        else timeline.setFrame(frame, time, mix, bendDirection);
      });
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const index = input.readInt(true);
      const frameCount = input.readInt(true);
      const timeline = new spine.TransformConstraintTimeline(frameCount);
      timeline.transformConstraintIndex = index;
      readCurves(timeline, frameCount, (frame) =>
        timeline.setFrame(
          frame,
          input.readFloat(),
          input.readFloat(),
          input.readFloat(),
          input.readFloat(),
          input.readFloat(),
        ),
      );
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const index = input.readInt(true);
      const constraint = data.pathConstraints[index];
      for (let ii = 0, nn = input.readInt(true); ii < nn; ii++) {
        const type = input.readByte();
        const frameCount = input.readInt(true);
        if (type === PATH_POSITION || type === PATH_SPACING) {
          const spacing = type === PATH_SPACING;
          const timeline = spacing
            ? new spine.PathConstraintSpacingTimeline(frameCount)
            : new spine.PathConstraintPositionTimeline(frameCount);
          const scaled = spacing
            ? scalesSpacing(spine, constraint)
            : constraint.positionMode === spine.PositionMode.Fixed;
          const timelineScale = scaled ? scale : 1;
          timeline.pathConstraintIndex = index;
          readCurves(timeline, frameCount, (frame) =>
            timeline.setFrame(frame, input.readFloat(), input.readFloat() * timelineScale),
          );
        } else if (type === PATH_MIX) {
          const timeline = new spine.PathConstraintMixTimeline(frameCount);
          timeline.pathConstraintIndex = index;
          readCurves(timeline, frameCount, (frame) =>
            timeline.setFrame(frame, input.readFloat(), input.readFloat(), input.readFloat()),
          );
        } else {
          throw new Error(`Unknown path timeline type ${type} in animation ${name}`);
        }
      }
    }

    for (let i = 0, n = input.readInt(true); i < n; i++) {
      const skin = data.skins[input.readInt(true)];
      for (let ii = 0, nn = input.readInt(true); ii < nn; ii++) {
        const slotIndex = input.readInt(true);
        for (let iii = 0, nnn = input.readInt(true); iii < nnn; iii++) {
          const attachmentName = input.readString();
          const attachment = skin?.getAttachment(slotIndex, attachmentName);
          if (!attachment) throw new Error(`Deform attachment not found: ${attachmentName}`);
          this.readDeformTimeline(attachment, slotIndex, add);
        }
      }
    }

    const drawOrderCount = input.readInt(true);
    if (drawOrderCount > 0) {
      const timeline = new spine.DrawOrderTimeline(drawOrderCount);
      for (let frame = 0; frame < drawOrderCount; frame++) {
        const time = input.readFloat();
        timeline.setFrame(frame, time, this.readDrawOrder(data.slots.length));
      }
      add(timeline, drawOrderCount);
    }

    const eventCount = input.readInt(true);
    if (eventCount > 0) {
      const timeline = new spine.EventTimeline(eventCount);
      for (let frame = 0; frame < eventCount; frame++) {
        const time = input.readFloat();
        const eventData = data.events[input.readInt(true)];
        const event = new spine.Event(time, eventData);
        event.intValue = input.readInt(false);
        event.floatValue = input.readFloat();
        event.stringValue = input.readBoolean() ? input.readString() : eventData.stringValue;
        if (this.since37 && eventData.audioPath != null) {
          event.volume = input.readFloat();
          event.balance = input.readFloat();
        }
        timeline.setFrame(frame, event);
      }
      add(timeline, eventCount);
    }

    return new spine.Animation(name, timelines, duration);
  }

  // Each key holds a changed range of the vertices (offset from the setup vertices when
  // unweighted); an empty key is the setup pose.
  readDeformTimeline(attachment, slotIndex, add) {
    const { spine, input, scale } = this;
    const weighted = attachment.bones != null;
    const setup = attachment.vertices;
    const deformLength = weighted ? (setup.length / 3) * 2 : setup.length;
    const frameCount = input.readInt(true);
    const timeline = new spine.DeformTimeline(frameCount);
    timeline.slotIndex = slotIndex;
    timeline.attachment = attachment;
    for (let frame = 0; frame < frameCount; frame++) {
      const time = input.readFloat();
      let deform;
      let end = input.readInt(true);
      if (end === 0) {
        deform = weighted ? new Float32Array(deformLength) : setup;
      } else {
        deform = new Float32Array(deformLength);
        const start = input.readInt(true);
        end += start;
        for (let v = start; v < end; v++) deform[v] = input.readFloat() * scale;
        if (!weighted) for (let v = 0; v < deformLength; v++) deform[v] += setup[v];
      }
      timeline.setFrame(frame, time, deform);
      if (frame < frameCount - 1) this.readCurve(timeline, frame);
    }
    add(timeline, frameCount);
  }

  // The changed slots are given as (slot index, offset); the unchanged ones fill the gaps in order.
  readDrawOrder(slotCount) {
    const input = this.input;
    const offsetCount = input.readInt(true);
    const drawOrder = new Array(slotCount).fill(-1);
    const unchanged = new Array(slotCount - offsetCount);
    let originalIndex = 0,
      unchangedIndex = 0;
    for (let i = 0; i < offsetCount; i++) {
      const slotIndex = input.readInt(true);
      while (originalIndex !== slotIndex) unchanged[unchangedIndex++] = originalIndex++;
      drawOrder[originalIndex + input.readInt(true)] = originalIndex++;
    }
    while (originalIndex < slotCount) unchanged[unchangedIndex++] = originalIndex++;
    for (let i = slotCount - 1; i >= 0; i--) if (drawOrder[i] === -1) drawOrder[i] = unchanged[--unchangedIndex];
    return drawOrder;
  }

  readCurve(timeline, frame) {
    const type = this.input.readByte();
    if (type === CURVE_STEPPED) timeline.setStepped(frame);
    else if (type === CURVE_BEZIER) {
      const input = this.input;
      timeline.setCurve(frame, input.readFloat(), input.readFloat(), input.readFloat(), input.readFloat());
    }
  }
}

function scalesSpacing(spine, constraint) {
  return constraint.spacingMode === spine.SpacingMode.Length || constraint.spacingMode === spine.SpacingMode.Fixed;
}

function setVertices(attachment, { vertices, bones }, vertexCount) {
  attachment.worldVerticesLength = vertexCount << 1;
  attachment.vertices = vertices;
  attachment.bones = bones;
}
