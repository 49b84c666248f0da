// A stand-in for the serial line driver, for the fuzz targets only: the few V24 functions the
// document uses, over a device played from memory. One port (handle 0) exists. What the device
// sends is a byte stream fixed before the reception starts; V24GetLine hands it out as the real
// driver does (up to the terminator, which is taken, or up to the limit, which leaves the
// terminator for the next call) and returns 0, as for silence, once the stream is used up. What
// the program writes is collected in order.
#pragma once

#include <string>

namespace standin {

// The bytes the device sends from now on; whatever was left of the previous stream is dropped.
void SetDeviceStream(std::string bytes);
// Everything the program wrote since the last call, which forgets it.
std::string TakeWritten();
// Whether the port is open.
bool IsOpen();

}  // namespace standin
