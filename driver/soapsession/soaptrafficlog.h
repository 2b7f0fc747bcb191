// driver/soapsession/soaptrafficlog.h -- CSoapTrafficLog: the traffic lines of a SOAP session's hooks.
#pragma once

#include "driver/soapsession/vivaztrafficmask.h"

#include <cstddef>

class CVivazServerSession;

// What a SOAP session sends and receives, logged by its send and receive hooks: a line per chunk at
// level 4, the chunk dumped (passwords masked) from level 5 up. Each direction keeps its own mask, so
// a value cut by a chunk's end stays masked in the next chunk. Owned by the session; used on its thread.
class CSoapTrafficLog {
public:
    // A chunk on its way to the insurer.
    void sent(CVivazServerSession& session, const char* data, size_t length);
    // A chunk from the insurer.
    void received(CVivazServerSession& session, const char* data, size_t length);

private:
    static void write(CVivazServerSession& session, const char* verb, const char* direction, const char* data,
                      size_t length, CVivazTrafficMask& mask);

    CVivazTrafficMask m_sendMask;
    CVivazTrafficMask m_recvMask;
};
