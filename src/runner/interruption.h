#pragma once

namespace kessaline {

/// From now on Ctrl-C and SIGTERM only ask the run to stop, so that it can undo its work; one more of them, a second
/// or longer after the first, ends the process at once.
void HearInterruptions();
/// The same, and a closed output pipe no longer ends the process, which then says that its output could not be written.
void CatchInterruptions();

/// Whether one of those signals has come. Any thread may ask.
bool Interrupted();

/// Whether one has come that the run which it came to could not heed, as it came once the run's work could no longer
/// be undone, and that has not been said yet: from now on it counts as said.
bool TakeUnheededInterruption();
/// The same, as the process ends once its last run is done: one that comes after it is not heard.
bool TakeLastInterruption();

}  // namespace kessaline
