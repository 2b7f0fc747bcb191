// driver/soapsession/providerprefixes.h -- the provider-number prefixes that select certificate-file
// mode (CertificateFileProviderPrefixes).
#pragma once

#include <string>

// Whether providerNumber matches an element of list, a comma-separated list whose elements are
// trimmed of blanks (empty pieces between commas dropped; an element of blanks only matches every
// number): the number's first length(e) characters, trimmed, equal e. prefix gets the element
// matched.
bool matchProviderPrefix(const std::string& list, const std::string& providerNumber, std::string& prefix);
