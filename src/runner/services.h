#pragma once
// Wiring of the runner to the engine host and the registries of this build.
namespace quiba::runner {

// Registers the progress and log renderer as the engine's event callback.
void register_event_renderer();

// Under an address-space limit (ulimit -v), starts what the libraries would
// otherwise start on first use, from inside an operation of the script: the
// thread pool's threads, and the text layout and SVG renderer with theirs.
// Started before the script, while the process takes little of its space,
// they cannot fail for want of it in the middle of a run, where a library
// ends the process rather than report it. Nothing happens without a limit,
// or with one too low for any engine (the evaluation then says so).
void start_early_under_address_space_limit();

}  // namespace quiba::runner
