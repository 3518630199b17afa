// Built only by the test layering_upward_call_fails: a file of the ledger
// layer that calls the bridge above it. It compiles (every header is visible)
// but must not link against the ledger layer alone.
#include "app/bridge.h"

int main() { return bridge::find_command("list_funds") ? 0 : 1; }
