// The query layer's services to the layers below it, installed through one explicit call.
// The expression parser of engine/sql reads subqueries through a provider it declares, and the
// components run the statements of a dataset's provider through a runner they declare; this
// layer fills in both, and the SQL expression layer under it too (dataset filters, defaults
// written as expressions). Every program that runs SQL through this layer calls
// InstallQueryLayer once before its first statement: the public API when it opens a database,
// the shell, the application and the test, benchmark and fuzz programs at their start. Nothing
// depends on a constructor or a static initialiser to do it. A SQL processor made before the
// call stops debug builds at once (QueryLayerInstalled).
// Thread-safe; installing again changes nothing.
#pragma once

namespace veltra {

void InstallQueryLayer();

// Whether InstallQueryLayer has run in this process.
bool QueryLayerInstalled();

}  // namespace veltra
