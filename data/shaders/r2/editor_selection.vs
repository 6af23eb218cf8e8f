// Selection highlight: positions through the world-view-projection matrix, the
// vertex colour passed on.
uniform float4x4 m_WVP;

struct v2p
{
    float4 P : POSITION;
    float4 C : COLOR0;
};

v2p main(float4 P : POSITION, float4 C : COLOR0)
{
    v2p O;
    O.P = mul(m_WVP, P);
    O.C = C;
    return O;
}
