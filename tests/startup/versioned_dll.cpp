// A DLL with nothing in it but (when built with a version resource) its
// version: stands in for the runtime's browser DLL in the start-up tests.
extern "C" __declspec(dllexport) int InkhavenTestDll() { return 1; }
