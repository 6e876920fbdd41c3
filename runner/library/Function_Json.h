// Function_Json: fills the file group's JSON builtins and the asynchronous list's ds_map entries.
#pragma once

void Json_InstallBuiltins();
