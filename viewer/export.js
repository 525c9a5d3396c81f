// PNG snapshots and WebM recordings of what the viewer shows.

export function exportImage() {}

export function exportAnimation() {}
