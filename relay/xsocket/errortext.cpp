// relay/xsocket/errortext.cpp -- one lookup over the framework's and the socket layer's texts.
#include "relay/xsocket/errortext.h"

#include "relay/relayerr/relayerr.h"
#include "relay/xsocket/xsocket.h"

std::string GetRelayErrorMsg(unsigned long code, const std::string& argument, int withPrefix)
{
    if (code == 0) return "";
    std::string text;
    if (code >= RELAY_SOCKET_CODES_FROM)
        text = CXSocket::getErrorMsg(code);
    else if (!GetRelayBaseErrorText(code, argument, text))
        return "";
    return withPrefix ? GetRelayErrorPrefix(code) + text : text;
}
