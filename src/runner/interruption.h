#pragma once

namespace kessaline {

/// From now on Ctrl-C and SIGTERM only ask the run to stop, so that it can undo its work; one more of them, a second
/// or longer after the first, ends the process at once. A closed output pipe no longer ends it.
void CatchInterruptions();

/// Whether one of those signals has come. Any thread may ask.
bool Interrupted();

}  // namespace kessaline
