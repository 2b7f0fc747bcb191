// driver/soap/soapcontext.cpp -- teardown of a gSOAP context, written once.
#include "driver/soap/soapcontext.h"

#include "driver/soap/binding.h"

CSoapContext::CSoapContext(int mode) : m_context(soap_new1(mode)) {}

CSoapContext& CSoapContext::operator=(CSoapContext&& other) noexcept
{
    if (this != &other) reset(other.release());
    return *this;
}

void CSoapContext::reset(struct soap* context)
{
    // Stores the new pointer before disposing of the old one, so m_context never points at a
    // context while it is being freed.
    struct soap* old = m_context;
    m_context = context;
    dispose(old);
}

struct soap* CSoapContext::release()
{
    struct soap* context = m_context;
    m_context = nullptr;
    return context;
}

void CSoapContext::clearCall(struct soap* context)
{
    if (context == nullptr) return;
    // soap_destroy frees the call's managed C++ objects first, then soap_end frees its remaining
    // temporary data; the context's settings survive both.
    soap_destroy(context);
    soap_end(context);
}

void CSoapContext::dispose(struct soap* context)
{
    if (context == nullptr) return;
    clearCall(context);
    // soap_free releases the context itself only after clearCall has emptied it of call data.
    soap_free(context);
}
