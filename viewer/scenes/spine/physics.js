// How 4.2 poses its physics constraints (the runtimes before ignore it): from rest in the
// current pose, stepped on by the skeleton's clock, or as they are.
export const PHYSICS_RESET = 1;
export const PHYSICS_UPDATE = 2;
export const PHYSICS_POSE = 3;
