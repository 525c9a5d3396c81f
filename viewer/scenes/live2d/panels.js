// The rows of a Live2D model's panels, from its core model: parameter sliders, part and
// drawable checkboxes, each panel in natural order, named by the Cubism Core's id lists. A
// Cubism 2 core model has none of the lists they come from, and its panels stay empty.
import { sortNaturally } from "../../lists.js";

const sortByName = (rows) => sortNaturally(rows, (row) => row.name);

// Sliders carry their parameter's index in the model's own list, so a slider stays bound to
// its parameter whatever its sorted position.
export function parameterRows(coreModel) {
  const ids = coreModel?._model?.parameters.ids ?? [];
  return sortByName(
    Array.from(ids, (name, index) => {
      const min = coreModel._parameterMinimumValues[index];
      const max = coreModel._parameterMaximumValues[index];
      return { key: index, name, value: coreModel._parameterValues[index], min, max, step: (max - min) / 100 };
    }),
  );
}

export function partRows(coreModel) {
  const ids = coreModel?._model?.parts.ids ?? [];
  return sortByName(Array.from(ids, (name, index) => ({ key: index, name, checked: true })));
}

// Drawables already (nearly) invisible when the panel is built get no row.
export function drawableRows(coreModel) {
  const ids = coreModel?._model?.drawables.ids ?? [];
  const opacities = coreModel?._model?.drawables.opacities;
  const rows = Array.from(ids, (name, index) => ({ key: index, name, checked: true }));
  return sortByName(rows.filter(({ key }) => opacities[key] >= 0.5));
}
