// The test layering_upward_call_fails builds this program and passes only
// when its link fails: code of the ledger layer that calls the bridge above
// it compiles (every header is visible) but must not link against the ledger
// layer alone. Never part of a library.
#include "app/bridge.h"

int main() { return bridge::find_command("list_funds") ? 0 : 1; }
