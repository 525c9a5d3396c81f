// The six Spine runtimes, each loaded into a namespace of its own.

export const SPINE_VERSIONS = ["3.6", "3.7", "3.8", "4.0", "4.1", "4.2"];

// Resolves with the runtime namespace of one version (the registry's value for it).
export async function loadSpineRuntime(version) {
  throw new Error(`Spine runtime ${version} is not available`);
}
