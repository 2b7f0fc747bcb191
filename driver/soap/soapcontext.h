// driver/soap/soapcontext.h -- CSoapContext, the one owner of a gSOAP context: it frees the objects
// and buffers of the context's calls and then the context itself, once, when it dies or is reset.
#pragma once

struct soap;

// Owns one gSOAP context (made here or adopted, as soap_copy's result is) or none. Move-only. The
// TLS context a gSOAP context points to is freed with it unless the holder detached it first
// (set ctx to null), as a connection sharing its listener's TLS context must.
class CSoapContext {
public:
    CSoapContext() = default;
    // A new context in mode (the SOAP_* flags of soap_new1); empty when out of memory.
    explicit CSoapContext(int mode);
    // Takes over context (may be null).
    explicit CSoapContext(struct soap* context) : m_context(context) {}
    ~CSoapContext() { reset(); }
    CSoapContext(CSoapContext&& other) noexcept : m_context(other.release()) {}
    CSoapContext& operator=(CSoapContext&& other) noexcept;
    CSoapContext(const CSoapContext&) = delete;
    CSoapContext& operator=(const CSoapContext&) = delete;

    struct soap* get() const { return m_context; }
    struct soap* operator->() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    // Frees the context held (if any) and holds context instead.
    void reset(struct soap* context = nullptr);
    // Hands the context over to the caller, who must free it with dispose().
    struct soap* release();

    // Frees what the last call on context allocated (messages, strings, buffers); the context and
    // its settings stay, ready for the next call. context may be null.
    static void clearCall(struct soap* context);
    // Frees what context allocated and context itself. context may be null.
    static void dispose(struct soap* context);

private:
    struct soap* m_context = nullptr;
};
