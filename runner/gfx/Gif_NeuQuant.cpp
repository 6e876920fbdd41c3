// Gif_NeuQuant: trains 256 neurons on a frame's colours and answers nearest-colour lookups.
#include "gfx/Gif_NeuQuant.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kCycles = 100;         // learning cycles over the sampled pixels
constexpr int kReserved = 3;         // 0 black, 1 white, 2 the background (first sample)
constexpr int kFreeNeurons = NeuQuant::kNetSize - kReserved;
constexpr int kLastPosition = NeuQuant::kNetSize - 1;
constexpr int kRadiusBiasShift = 6;  // the radius is held times 64
// 32 x 64 = 2048; the extra six bits let the radius shrink by fractions of a neuron.
constexpr int kInitialRadius = 32 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;  // the radius loses 1/30 of itself per cycle
constexpr int kAlphaBiasShift = 10;  // the learning rate is held out of 1,024
constexpr int kInitialAlpha = 1 << kAlphaBiasShift;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kPrimes[4] = {499, 491, 487, 503};  // sampling steps that spread over the frame

}  // namespace

// Moves the neuron the fraction alpha of the way to the colour: 1 replaces it, 0.5 goes halfway.
void NeuQuant::MoveNeuron(double alpha, int i, double b, double g, double r) {
  double* n = m_network[i];
  n[0] -= alpha * (n[0] - b);
  n[1] -= alpha * (n[1] - g);
  n[2] -= alpha * (n[2] - r);
}

// Both limits are exclusive, and lo is never below 2, so the reserved neurons 0 to 2 stay fixed.
// The pull weakens with distance: for rad 4 the neighbours one, two and three away get 16/16,
// 15/16 and 12/16 of alpha. rad must be above 0, as its square is the divisor.
void NeuQuant::MoveNeighbours(int rad, double alpha, int i, double b, double g, double r) {
  int lo = i - rad < kReserved - 1 ? kReserved - 1 : i - rad;
  int hi = i + rad > kNetSize ? kNetSize : i + rad;
  int j = i + 1, k = i - 1, q = 0;
  double radSquared = static_cast<double>(rad) * rad;
  while (j < hi || k > lo) {
    double a = alpha * (radSquared - static_cast<double>(q) * q) / radSquared;
    ++q;
    if (j < hi) MoveNeuron(a, j++, b, g, r);
    if (k > lo) MoveNeuron(a, k--, b, g, r);
  }
}

// Finds two winners: the nearest neuron, whose frequency rises and bias falls, and the nearest
// after bias, which is returned for training. Every free neuron gains bias each round, so those
// that seldom win become easier to choose and do not stay unused.
int NeuQuant::Contest(double b, double g, double r) {
  double bestDistance = FLT_MAX, bestBiasDistance = FLT_MAX;
  int best = -1, bestBiased = -1;
  for (int i = kReserved; i < kNetSize; ++i) {
    const double* n = m_network[i];
    double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
    if (dist < bestDistance) {
      bestDistance = dist;
      best = i;
    }
    double biasDistance = dist - m_bias[i];
    if (biasDistance < bestBiasDistance) {
      bestBiasDistance = biasDistance;
      bestBiased = i;
    }
    m_freq[i] -= kBeta * m_freq[i];
    m_bias[i] += kBetaGamma * m_freq[i];
  }
  m_freq[best] += kBeta;
  m_bias[best] -= kBetaGamma;
  return bestBiased;
}

void NeuQuant::Train(const uint32_t* pixels, int32_t count, int32_t factor) {
  for (int i = 0; i < kNetSize; ++i) {
    // Spreads the free neurons along the grey line: neuron 3 starts at 0 and neuron 255 at 252 x
    // 255 / 253, about 254.
    double v = i < kReserved ? 0.0 : static_cast<double>(i - kReserved) * 255.0 / kFreeNeurons;
    m_network[i][0] = m_network[i][1] = m_network[i][2] = v;
    m_freq[i] = 1.0 / kNetSize;
    m_bias[i] = 0.0;
  }
  m_network[1][0] = m_network[1][1] = m_network[1][2] = 255.0;

  if (factor < 1) factor = 1;
  int alphaDecrease = 30 + (factor - 1) / 3;
  int32_t samples = count / factor;
  // Fewer samples than cycles would give a step of 0: decay after every sample instead.
  int32_t delta = samples / kCycles > 0 ? samples / kCycles : 1;
  int alpha = kInitialAlpha;
  int radius = kInitialRadius;
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;

  // Takes the first prime that does not divide count, so the walk meets every pixel before
  // repeating one. A count of 49,900 is a multiple of 499 and gets 491.
  int32_t step = kPrimes[3];
  for (int p = 0; p < 3; ++p) {
    if (count % kPrimes[p] != 0) {
      step = kPrimes[p];
      break;
    }
  }

  int64_t position = 0;
  for (int32_t i = 0; i < samples;) {
    uint32_t px = pixels[position];
    double r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
    // The first pixel becomes neuron 2 before the reserved check below, so it matches there and
    // trains nothing.
    if (i == 0) {
      m_network[2][0] = b;
      m_network[2][1] = g;
      m_network[2][2] = r;
    }
    // A sample exactly equal to a reserved colour needs no free neuron, so it skips the contest
    // and leaves the network alone.
    int winner = -1;
    for (int s = 0; s < kReserved; ++s) {
      if (m_network[s][0] == b && m_network[s][1] == g && m_network[s][2] == r) {
        winner = s;
        break;
      }
    }
    if (winner < 0) winner = Contest(b, g, r);
    if (winner >= kReserved) {
      double a = static_cast<double>(alpha) / kInitialAlpha;
      MoveNeuron(a, winner, b, g, r);
      if (rad > 0) MoveNeighbours(rad, a, winner, b, g, r);
    }
    // The position is 64-bit, so adding the step cannot overflow even for a count near the 32-bit
    // limit.
    position += step;
    while (position >= count) position -= count;
    ++i;
    // With factor 1 the first decay takes alpha from 1024 to 990 and the radius from 2048 to 1980,
    // so rad drops from 32 to 30. Once rad reaches 1 it is set to 0 and only winners move.
    if (i % delta == 0) {
      alpha -= alpha / alphaDecrease;
      radius -= radius / kRadiusDecrease;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
    }
  }
}

// Must follow Train. Rounds the colours, then sorts them by green and fills the index in the same
// pass.
void NeuQuant::BuildMap() {
  for (int j = 0; j < kNetSize; ++j) {
    for (int k = 0; k < 3; ++k) {
      int v = static_cast<int>(m_network[j][k] + 0.5);
      m_map[j][k] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
    m_map[j][3] = j;
  }
  int previous = 0, start = 0;
  for (int i = 0; i < kNetSize; ++i) {
    int smallest = i, smallValue = m_map[i][1];
    for (int j = i + 1; j < kNetSize; ++j) {
      if (m_map[j][1] < smallValue) {
        smallest = j;
        smallValue = m_map[j][1];
      }
    }
    if (smallest != i) {
      for (int k = 0; k < 4; ++k) std::swap(m_map[i][k], m_map[smallest][k]);
    }
    if (smallValue != previous) {
      // Points at the middle of the run sharing this green: positions 4 to 7 with the next green
      // at 8 give (4 + 8) >> 1 = 6. Greens that fall in the gap point at the next run's first
      // entry.
      m_index[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < smallValue; ++j) m_index[j] = i;
      previous = smallValue;
      start = i;
    }
  }
  m_index[previous] = (start + kLastPosition) >> 1;
  for (int j = previous + 1; j < 256; ++j) m_index[j] = kLastPosition;
}

// Walks outwards from the green's index entry, i upwards and j downwards. As the map is sorted by
// green, a side ends once its green difference alone reaches the best distance. Distances are at
// most 765, so the starting 1000 lets the first entry win; ties keep the earlier find.
int NeuQuant::Search(int blue, int green, int red) const {
  int bestDistance = 1000, best = -1;
  int i = m_index[green & 0xFF], j = i - 1;
  while (i < kNetSize || j >= 0) {
    if (i < kNetSize) {
      const int32_t* p = m_map[i];
      int dist = p[1] - green;
      if (dist >= bestDistance) {
        i = kNetSize;
      } else {
        dist = std::abs(dist) + std::abs(p[0] - blue);
        if (dist < bestDistance) {
          dist += std::abs(p[2] - red);
          if (dist < bestDistance) {
            bestDistance = dist;
            best = i;
          }
        }
        ++i;
      }
    }
    if (j >= 0) {
      const int32_t* p = m_map[j];
      int dist = green - p[1];
      if (dist >= bestDistance) {
        j = -1;
      } else {
        dist = std::abs(dist) + std::abs(p[0] - blue);
        if (dist < bestDistance) {
          dist += std::abs(p[2] - red);
          if (dist < bestDistance) {
            bestDistance = dist;
            best = j;
          }
        }
        --j;
      }
    }
  }
  return best;
}

void NeuQuant::Colour(int k, uint8_t* red, uint8_t* green, uint8_t* blue) const {
  *blue = static_cast<uint8_t>(m_map[k][0]);
  *green = static_cast<uint8_t>(m_map[k][1]);
  *red = static_cast<uint8_t>(m_map[k][2]);
}
