// relay/relay/listenersections.h -- the configuration sections of the listeners: how many listeners
// the application starts, and the listener sections that count never reaches.
#pragma once

#include <string>
#include <vector>

class CConfig;

// "Listener" or a name that begins with "Listener " (any case): a section meant for a listener.
bool isListenerSection(const std::string& name);

// How many listeners the application starts: [Main] listenCount when it is not 0 (a negative count
// starts none); else the sections "Listener 1", "Listener 2", ... up to the first number without
// one; else 1 when a section "Listener" exists. Listener n reads "Listener n", the first one
// "Listener" when there is no "Listener 1".
int countListeners(const CConfig& cfg);

// One line for each listener section that none of listenCount listeners reads, in order of name:
// "[Listener 2] is not used: " and why, from how the count came about. [Listener] is always read (its
// REST settings are every listener's), and so is a section that an InheritSection names.
std::vector<std::string> unusedListenerSections(const CConfig& cfg, int listenCount);
