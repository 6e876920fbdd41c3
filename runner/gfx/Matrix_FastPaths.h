// Matrix_FastPaths: the world-matrix steps of a draw under a matrix of its own, for compiled
// scripts (through script/Script.h): the work of matrix_get, matrix_multiply and matrix_set on
// the world matrix, in the same single precision, without an array for each step.
#pragma once

struct RValue;

// The world matrix, as matrix_get(matrix_world) gives it (16 numbers).
void MatrixWorld_Save(float* saved);
// matrix_set(matrix_world, matrix_multiply(matrix, saved)): false, with nothing set, when matrix is
// no array of exactly 16 elements (the builtins' own calls then give their errors).
bool MatrixWorld_SetProduct(const RValue* matrix, const float* saved);
// matrix_set(matrix_world, saved).
void MatrixWorld_Restore(const float* saved);
