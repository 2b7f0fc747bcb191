// driver/soap/binding.cpp -- the one definition of the service's namespace table.
//
// The gSOAP engine (a shared library) refers to the global `namespaces` itself, so every program that
// links the bindings needs this object even when no code of its own names the table; the `vivaz_soap`
// target forces it into each link.
#include "driver/soap/binding.h"

#include "RARAService.nsmap"    // generated: defines namespaces[]
