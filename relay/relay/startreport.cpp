// relay/relay/startreport.cpp -- the start's readiness and its failure reasons, to standard error in
// the foreground and to the launcher in the background.
#include "relay/relay/startreport.h"

#include <cstdio>

void CStartReport::detached()
{
    kvt::MutexLock lock(m_mutex);
    m_channel.keepDaemonEnd();
    m_detached = true;
}

void CStartReport::initialized(size_t listeners)
{
    kvt::MutexLock lock(m_mutex);
    m_initialized = true;
    m_listeners = listeners;
    readyOnceAllListen();
}

void CStartReport::listening()
{
    kvt::MutexLock lock(m_mutex);
    ++m_listening;
    readyOnceAllListen();
}

void CStartReport::fail(const std::string& reason)
{
    kvt::MutexLock lock(m_mutex);
    m_failed = true;
    tell(reason);
}

void CStartReport::end(const std::string& reason)
{
    kvt::MutexLock lock(m_mutex);
    if (m_ready || m_failed) return;
    m_failed = true;
    tell(reason);
}

void CStartReport::tell(const std::string& reason)
{
    const std::string line = reason + "\n";
    if (m_detached) {
        m_channel.send(line);
        return;
    }
    std::fputs(line.c_str(), stderr); // NOLINT(cert-err33-c): the log has it too
    std::fflush(stderr);              // NOLINT(cert-err33-c): the log has it too
}

void CStartReport::readyOnceAllListen()
{
    if (m_ready || m_failed || !m_initialized || m_listening < m_listeners) return;
    m_ready = true;
    m_channel.sendReady();
}
