// AnimCurve_Function: the animcurve builtins and the animation subsystem's entries in the resource
// registrar's neighbour table.
#pragma once

// Registers the sequence_* and animcurve_* builtins, sequence_length ... sequence_instance_override_object,
// in the registrar's order (second-generation data; the resource registrar calls it through its
// neighbour table).
void AnimCurve_RegisterBuiltins();
// Fills the sequence and animation-curve entries of the resource neighbours and the neighbour entries
// that sprites' own sequences answer (the runner's start-up).
void Sequence_InstallNeighbours();
// Fills the rollback state's curve entries: curves, channels and points are read, made (a curve
// in the curve table) and filled through the curve classes (the runner's start-up).
void AnimCurve_InstallRollbackNeighbours();
