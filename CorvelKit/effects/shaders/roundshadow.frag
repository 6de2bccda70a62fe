#version 440
// A rounded rectangle blurred by a Gaussian of deviation `sigma`, in `color`: the box is
// `box` (x, y, width, height) within this item, in points, with corners of `radius`.
// The blur is taken across the distance to the shape, which is exact along the sides
// and close at the corners.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
    vec4 box;
    vec2 itemSize;
    float radius;
    float sigma;
};

// Abramowitz and Stegun's approximation, within 5e-4.
float erfApprox(float x)
{
    float a = abs(x);
    float t = 1.0 + a * (0.278393 + a * (0.230389 + a * (0.000972 + a * 0.078108)));
    t *= t;
    return sign(x) * (1.0 - 1.0 / (t * t));
}

void main()
{
    vec2 p = qt_TexCoord0 * itemSize - (box.xy + 0.5 * box.zw);
    vec2 half_ = 0.5 * box.zw;
    float r = min(radius, min(half_.x, half_.y));
    vec2 q = abs(p) - half_ + vec2(r);
    float d = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
    float s = max(sigma, 0.5);
    float coverage = 0.5 - 0.5 * erfApprox(d / (s * 1.41421356));
    fragColor = color * coverage * qt_Opacity;
}
