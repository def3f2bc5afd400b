#pragma once
// Made by tools/soil_column_reference.py (scipy brentq and solve_ivp on the closed-form
// van Genuchten-Mualem loam); do not edit.
namespace soilref {
inline constexpr double kSteadyFlux = 2.89e-07;          // m/s, 0.1 ksat
inline constexpr double kSteadyTheta = 0.3827543184445219;  // Mualem K(theta) = flux
inline constexpr int kStormLayers = 20;
inline constexpr double kStormLayerThickness = 0.1;
inline constexpr double kStormStartSuction = 5.0;
inline constexpr double kStormStartTheta = 0.14748371401584368;
inline constexpr double kStormRainMmPerHour = 10.0;
inline constexpr double kStormRainHours = 6.0;
inline constexpr int kStormHours[3] = {1, 6, 24};
inline constexpr double kStormInfiltrated[3] = {10.000000000000009, 59.9999966392401, 59.999996040436486};  // mm
inline constexpr double kStormTheta[3][20] = {
    {0.246023, 0.148943, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484},
    {0.419730, 0.371774, 0.248091, 0.150335, 0.147485, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147488},
    {0.311628, 0.309450, 0.289120, 0.245491, 0.180894, 0.148301, 0.147486, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147501},
};
inline constexpr double kHeavyRainMmPerHour = 40.0;
inline constexpr int kHeavyHours[3] = {1, 2, 3};
inline constexpr double kHeavyInfiltrated[3] = {40.000000000000036, 69.37121699827014, 85.42543938493053};  // mm
inline constexpr double kHeavyTheta[3][20] = {
    {0.422689, 0.270828, 0.148934, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484},
    {0.430000, 0.412546, 0.288479, 0.152619, 0.147485, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147485},
    {0.430000, 0.424856, 0.369664, 0.219236, 0.147915, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147484, 0.147486},
};
}  // namespace soilref
