// Placeholder bodies so that code can be written against v24.h; replaced by the driver.
#include "v24.h"

extern "C" int V24PortCount(void) { return V24_ERR_API; }
extern "C" int V24SetTimeout(int, int32_t) { return V24_ERR_API; }
extern "C" int V24GetTimeout(int) { return V24_ERR_API; }
extern "C" int V24GetHandshake(int) { return V24_ERR_API; }
extern "C" int V24GetBufferSize(int, int) { return V24_ERR_API; }
extern "C" int V24GetFlowThresholds(int, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return V24_ERR_API; }
extern "C" uint32_t V24GetNotifyMessage(int) { return 0; }
extern "C" int V24Open(const char*, int) { return V24_ERR_API; }
extern "C" int V24Close(int) { return V24_ERR_API; }
extern "C" int V24SetParams(int, int, int, int, int) { return V24_ERR_API; }
extern "C" int V24GetParams(int, int*, int*, int*, int*) { return V24_ERR_API; }
extern "C" int V24SetDefaultParams(int) { return V24_ERR_API; }
extern "C" int V24SetHandshake(int, int) { return V24_ERR_API; }
extern "C" int V24SetBufferSize(int, int, uint32_t) { return V24_ERR_API; }
extern "C" int V24SetDTR(int, int) { return V24_ERR_API; }
extern "C" int V24SetRTS(int, int) { return V24_ERR_API; }
extern "C" int V24GetChar(int) { return V24_ERR_API; }
extern "C" int V24GetCharTimeout(int, unsigned char*, int) { return V24_ERR_API; }
extern "C" int V24Peek(int) { return V24_ERR_API; }
extern "C" int V24WaitChar(int) { return V24_ERR_API; }
extern "C" int V24GetLine(int, char*, unsigned, int) { return V24_ERR_API; }
extern "C" int V24Read(int, void*, int) { return V24_ERR_API; }
extern "C" int V24GetCount(int, int) { return V24_ERR_API; }
extern "C" int V24IsEmpty(int, int) { return V24_ERR_API; }
extern "C" int V24Purge(int, int) { return V24_ERR_API; }
extern "C" int V24PutChar(int, int) { return V24_ERR_API; }
extern "C" int V24PutString(int, const char*) { return V24_ERR_API; }
extern "C" int V24Write(int, const void*, int) { return V24_ERR_API; }
extern "C" int V24Printf(int, const char*, ...) { return V24_ERR_API; }
