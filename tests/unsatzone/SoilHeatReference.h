#pragma once
// Made by tools/soil_heat_reference.py (scipy solve_banded, numpy); do not edit.
namespace heatref {
inline constexpr double kImplicit[6] = {5.271175520720256, 2.8363373795859164, 3.4671629719792336, 4.016598161024685, 4.990547221912959, 5.883627797553104};
inline constexpr double kFrozenConductivity = 1.0741330113299277;
inline constexpr double kThawedConductivity = 0.6494246716484766;
inline constexpr double kTtop = -1.6171810807320293;
inline constexpr double kProfile[7] = {-3.0, -2.6542952701830074, -2.3085905403660147, -1.962885810549022, -1.6171810807320293, -1.6099698805068303, -1.6029143301923316};
}  // namespace heatref
