// Frees the native handle of a script object once the object is collected.
// The engine queues the clean-up callbacks as jobs; Engine.gc() runs them.
const E = globalThis.Engine;

const registry =
  typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((id) => {
        try {
          E.freeHandle(id);
        } catch (e) {
          // A clean-up callback has nobody to report to.
        }
      })
    : null;

export function registerHandle(obj, id) {
  if (registry !== null) registry.register(obj, id);
}

// The entry stays: freeing the same id again on collection finds nothing,
// since ids are never reused.
export function unregisterHandle(obj) {}
