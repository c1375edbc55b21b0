// Standard descriptors that were closed when the process started, kept from being taken over.
#pragma once

namespace velProcess {

// Descriptors 0, 1 and 2 that are closed get /dev/null, opened for the other direction
// (stdin for writing, stdout and stderr for reading), so that the next file opened cannot
// take one of their numbers and receive what is meant for a standard stream, and any use of
// them fails as it would have. Call before anything opens a file; later calls do nothing.
void OccupyClosedStandardDescriptors();
// Whether descriptor `fd` (0 to 2) was closed when OccupyClosedStandardDescriptors ran.
bool StandardDescriptorWasClosed(int fd);

}  // namespace velProcess
