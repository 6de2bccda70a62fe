#version 440
// A round light fading from `inner` at `centre` to `outer` at `reach` points from it,
// inside a rounded rectangle filling the item with corners of `radius`.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 inner;
    vec4 outer;
    vec2 itemSize;
    vec2 centre;
    float reach;
    float radius;
};

void main()
{
    vec2 p = qt_TexCoord0 * itemSize;
    float t = clamp(length(p - centre) / max(reach, 0.001), 0.0, 1.0);
    vec2 half_ = 0.5 * itemSize;
    float r = min(radius, min(half_.x, half_.y));
    vec2 q = abs(p - half_) - half_ + vec2(r);
    float d = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
    float within = clamp(0.5 - d, 0.0, 1.0);
    fragColor = mix(inner, outer, t) * within * qt_Opacity;
}
