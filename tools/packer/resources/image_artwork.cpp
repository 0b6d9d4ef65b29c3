// The project's own icon artwork: a cube of three pale faces on a rounded blue
// tile. Every shape is a signed distance field, so an edge pixel's coverage
// follows from its distance to the edge and needs no supersampling.
#include "resources/image_artwork.h"

#include <algorithm>
#include <cmath>

static const int SIDE = 256;

struct Point {
    double x, y;
};

struct Colour {
    double r, g, b;
};

// Straight-alpha colour in 0..1 per channel, as the layers are laid down.
struct Canvas {
    std::vector<double> rgba = std::vector<double>(SIDE * SIDE * 4, 0.0);
};

static double rounded_square_distance(Point p, Point centre, double half, double radius)
{
    double qx = std::fabs(p.x - centre.x) - (half - radius);
    double qy = std::fabs(p.y - centre.y) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance to a convex polygon given clockwise on screen (y grows downwards):
// the largest distance to any edge line; exact inside and along the edges,
// which is all that the one-pixel transition needs.
static double convex_distance(Point p, const Point *corners, int count)
{
    double distance = -1e9;
    for (int i = 0; i < count; ++i) {
        Point a = corners[i], b = corners[(i + 1) % count];
        double ex = b.x - a.x, ey = b.y - a.y;
        double length = std::hypot(ex, ey);
        // The outward normal of a clockwise edge on screen is (ey, -ex).
        double d = ((p.x - a.x) * ey - (p.y - a.y) * ex) / length;
        distance = std::max(distance, d);
    }
    return distance;
}

static double coverage(double distance)
{
    return std::min(std::max(0.5 - distance, 0.0), 1.0);
}

// Lays colour with the given alpha over the pixel ("source over").
static void blend(Canvas *canvas, int x, int y, Colour colour, double alpha)
{
    if (alpha <= 0.0)
        return;
    double *px = &canvas->rgba[(size_t(y) * SIDE + x) * 4];
    double below = px[3] * (1.0 - alpha);
    double total = alpha + below;
    px[0] = (colour.r * alpha + px[0] * below) / total;
    px[1] = (colour.g * alpha + px[1] * below) / total;
    px[2] = (colour.b * alpha + px[2] * below) / total;
    px[3] = total;
}

static Colour mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

static unsigned char to_byte(double value)
{
    return (unsigned char)std::lround(std::min(std::max(value, 0.0), 1.0) * 255.0);
}

Raster draw_default_artwork()
{
    const Colour TILE_TOP = {0.31, 0.56, 0.96}, TILE_BOTTOM = {0.12, 0.29, 0.70};
    const Colour FACE_TOP = {1.0, 1.0, 1.0}, FACE_LEFT = {0.84, 0.90, 0.99}, FACE_RIGHT = {0.64, 0.76, 0.95};
    const Point centre = {128.0, 128.0};
    const double tile_half = 112.0, tile_radius = 48.0;

    // An isometric cube: a hexagon with one corner up, split into three rhombi
    // that meet at the middle. Each face is shrunk by a few pixels so the tile
    // shows between them.
    const Point middle = {128.0, 134.0};
    const double r = 74.0, w = r * std::sqrt(3.0) / 2.0, gap = 3.5;
    const Point top = {middle.x, middle.y - r}, bottom = {middle.x, middle.y + r};
    const Point upper_right = {middle.x + w, middle.y - r / 2},
                lower_right = {middle.x + w, middle.y + r / 2};
    const Point upper_left = {middle.x - w, middle.y - r / 2}, lower_left = {middle.x - w, middle.y + r / 2};
    const Point face_top[4] = {top, upper_right, middle, upper_left};
    const Point face_right[4] = {middle, upper_right, lower_right, bottom};
    const Point face_left[4] = {upper_left, middle, bottom, lower_left};

    Canvas canvas;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            Point p = {x + 0.5, y + 0.5};
            double tile = coverage(rounded_square_distance(p, centre, tile_half, tile_radius));
            double t = std::min(std::max((p.y - (centre.y - tile_half)) / (2 * tile_half), 0.0), 1.0);
            blend(&canvas, x, y, mix(TILE_TOP, TILE_BOTTOM, t), tile);
            blend(&canvas, x, y, FACE_TOP, coverage(convex_distance(p, face_top, 4) + gap));
            blend(&canvas, x, y, FACE_RIGHT, coverage(convex_distance(p, face_right, 4) + gap));
            blend(&canvas, x, y, FACE_LEFT, coverage(convex_distance(p, face_left, 4) + gap));
        }
    }

    Raster out;
    out.width = out.height = SIDE;
    out.rgba.resize(canvas.rgba.size());
    std::transform(canvas.rgba.begin(), canvas.rgba.end(), out.rgba.begin(), to_byte);
    return out;
}
