// Function_Font: the font and text builtins. The drawing, measuring and font-information block
// belongs to the graphics registrar; font creation, deletion and the plain getters to the
// resource registrar (each block stands on its own in the registrar table until its registrar
// exists).
#pragma once

void InitFontGraphicsFunctions();
void InitFontResourceFunctions();
