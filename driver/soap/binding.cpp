// driver/soap/binding.cpp -- the generated serialisers and the one definition of the service's
// namespace table, compiled as one object.
//
// The gSOAP engine (a shared library) calls back into generated code (soap_getheader, soap_putfault,
// soap_getelement, ...) and refers to the global `namespaces`. Every program that links the engine
// therefore needs both, even when no code of its own names them; the `vivaz_soap` target forces
// this object into each link by `namespaces`, and with it everything the engine asks for.
#include "vivazC.cpp"        // generated: types' serialisers and the callbacks the engine needs
#include "RARAService.nsmap" // generated: defines namespaces[]
