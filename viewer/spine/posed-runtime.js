// What the 4.3 runtime names otherwise of the interface every registered runtime offers: it
// keeps a skeleton's state in poses (the setup pose, the pose animations set, the applied pose
// that constraints leave and that is drawn) and keys a skin's entries by placeholder. The older
// names are added onto the version's registry namespace only.
export function extendPosedRuntime({ Skeleton, Slot, SkinEntry }) {
  Skeleton.prototype.setToSetupPose = function () {
    this.setupPose();
  };
  // What the slot draws.
  Slot.prototype.getAttachment = function () {
    return this.appliedPose.attachment;
  };
  Object.defineProperty(SkinEntry.prototype, "name", {
    get() {
      return this.placeholder;
    },
  });
}
