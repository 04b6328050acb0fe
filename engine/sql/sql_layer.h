// The SQL layer's services to the layers below it. The local cursor parses dataset filters,
// Locate keys and single conditions, and field definitions parse defaults written as
// expressions (CURRENT_DATE ...), through hooks those lower layers declare; this layer fills
// them in. Whatever opens sessions above this layer (the components' session list) installs
// it once, explicitly: nothing depends on a static initialiser that a linker may drop.
// Thread-safe; installing again changes nothing.
#pragma once

namespace veltra {

void InstallSqlExpressionLayer();

}  // namespace veltra
