#pragma once
// Wiring of the runner to the engine host and the registries of this build.
namespace quiba::runner {

// Registers the progress and log renderer as the engine's event callback.
void register_event_renderer();

}  // namespace quiba::runner
