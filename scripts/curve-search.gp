\\ Curve search for the handshake's key agreement.
\\ Rerun with scripts/curve-search.sh; it runs several workers of this script.
\\
\\ Rules (see docs/protocol.md):
\\   p = 2^256 - c, c the smallest value with p prime and p = 1 (mod 4).
\\   Curve -x^2 + y^2 = 1 + d x^2 y^2, d > 0 a non-square modulo p.
\\   #E = 4q, q prime, 2^254 < q < 2^255.
\\   Because p = 1 (mod 4), #E + #E' = 2p + 2 = 4 (mod 8): with #E = 4q the
\\   twist order is a multiple of 8, so the best twist is #E' = 8q', q' prime.
\\   d is the smallest value passing all of the above.

default(parisizemax, 2^30);

findc() = my(c = 1); while(!(isprime(2^256 - c) && (2^256 - c) % 4 == 1), c++); c;
C = findc();
P = 2^256 - C;

\\ Twisted Edwards (a = -1, d) -> Montgomery B v^2 = u^3 + A u^2 + u
\\ -> short form Y^2 = X^3 + A B X^2 + B^2 X with X = B u, Y = B^2 v.
montA(d) = my(a = Mod(-1, P), dd = Mod(d, P)); 2 * (a + dd) / (a - dd);
montB(d) = my(a = Mod(-1, P), dd = Mod(d, P)); 4 / (a - dd);
weierstrass(d) = my(A = montA(d), B = montB(d)); ellinit([0, A * B, 0, B^2, 0]);

\\ Edwards (x, y) <-> Weierstrass (X, Y); the identity (0, 1) maps to [0].
toW(d, pt) =
{
  my(x = Mod(pt[1], P), y = Mod(pt[2], P), B = montB(d), u, v);
  if (x == 0 && y == 1, return([0]));
  u = (1 + y) / (1 - y); v = u / x;
  [B * u, B^2 * v];
}
fromW(d, W) =
{
  my(B = montB(d), u, v);
  if (#W == 1, return([0, 1]));
  u = W[1] / B; v = W[2] / B^2;
  [lift(u / v), lift((u - 1) / (u + 1))];
}

\\ Cheap test first: ellsea with early abort returns 0 unless #E = 4 * prime.
\\ Returns [n, twist] or 0.
candidate(d) =
{
  my(n, q, t);
  if (kronecker(d, P) != -1, return(0));
  n = ellsea(weierstrass(d), 4);
  if (n == 0 || n % 4, return(0));
  q = n / 4;
  if (!isprime(q) || q <= 2^254 || q >= 2^255, return(0));
  t = 2 * P + 2 - n;
  [n, t];
}

twistok(t) = t % 8 == 0 && isprime(t / 8);

\\ Embedding degree: no k <= 10^4 with p^k = 1 (mod q).
embeddingok(q) = my(x = Mod(P, q)); for (k = 1, 10^4, if (x == 1, return(0)); x *= P); 1;

\\ CM discriminant: the square-free part D of t^2 - 4p (t the trace) must
\\ exceed 2^100 in size.
cmdisc(n) = my(tr = P + 1 - n, D = coredisc(tr^2 - 4 * P)); D;

\\ Worker: scan d = start, start + step, ... up to dmax; print every d with a
\\ prime 4q curve and whether its twist is 8q'.
worker(start, step, dmax) =
{
  forstep (d = start, dmax, step,
    my(r = candidate(d));
    if (r, print("curve d=", d, " twist8prime=", twistok(r[2])));
    if (d % 1000 < step, print("progress d=", d)));
  print("done ", start);
}

\\ Base point: the first x = 1, 2, ... with a point (x, y), y the smaller of
\\ the two roots; G = 4 (x, y).
edwardsAdd(d, A, B) =
{
  my(x1 = Mod(A[1], P), y1 = Mod(A[2], P), x2 = Mod(B[1], P), y2 = Mod(B[2], P), k);
  k = d * x1 * x2 * y1 * y2;
  [lift((x1 * y2 + y1 * x2) / (1 + k)), lift((y1 * y2 + x1 * x2) / (1 - k))];
}
edwardsMul(d, k, A) =
{
  my(R = [0, 1], Q = A);
  k = k % (4 * 2^256);
  while (k, if (k % 2, R = edwardsAdd(d, R, Q)); Q = edwardsAdd(d, Q, Q); k \= 2);
  R;
}
firstpoint(d) =
{
  my(x = 0, y2, y);
  while (1,
    x++;
    y2 = (1 + Mod(x, P)^2) / (1 - d * Mod(x, P)^2);
    if (issquare(y2),
      y = lift(sqrt(y2)); y = min(y, P - y);
      return([x, y])));
}
basepoint(d) = edwardsMul(d, 4, firstpoint(d));

\\ ---- Constants and test vectors of a chosen d ----

legs(n) = my(s = "{"); for (i = 0, 7, s = concat(s, Strprintf("0x%08x%s", (n >> (32 * i)) % 2^32, if (i < 7, ", ", "}")))); s;
hex32(n) = my(s = ""); for (i = 0, 31, s = concat(s, Strprintf("%02x", (n >> (8 * i)) % 256))); s;

\\ Prints every constant with its checks.
constants(d) =
{
  my(r = candidate(d), n, q, t, tw, D, G, E);
  if (!r, error("d fails the curve rule"));
  n = r[1]; q = n / 4; tw = r[2];
  G = basepoint(d);
  E = weierstrass(d);
  print("c = ", C);
  print("p = ", P, " ", legs(P));
  print("d = ", d, " nonsquare: ", kronecker(d, P) == -1);
  print("#E = 4q, q = ", q, " ", legs(q));
  print("q prime: ", isprime(q), ", 2^254 < q < 2^255: ", q > 2^254 && q < 2^255);
  print("twist = ", tw, " = 2^", valuation(tw, 2), " * ", tw >> valuation(tw, 2),
        ", twist/8 prime: ", twistok(tw));
  print("embedding degree > 10^4: ", embeddingok(q));
  D = cmdisc(n);
  print("CM discriminant log2|D| = ", floor(log(abs(D)) / log(2)));
  print("G = (", G[1], ", ", G[2], ")");
  print("Gx ", legs(G[1]));
  print("Gy ", legs(G[2]));
  print("G on curve: ", Mod(-G[1]^2 + G[2]^2, P) == 1 + d * Mod(G[1]^2 * G[2]^2, P));
  print("q*G = O (Edwards): ", edwardsMul(d, q, G) == [0, 1]);
  print("q*G = O (Weierstrass): ", ellmul(E, toW(d, G), q) == [0]);
  print("G != O: ", G != [0, 1]);
}

\\ Test vectors for the arithmetic and the curve, one per line, numbers as 64 hex digits of
\\ 32 little-endian bytes:
\\   fadd/fsub/fmul a b r; finv a r; smul a b r (mod q); kg k x y; dsm e h Px Py Qx Qy x y
fieldop(op, a, b) =
{
  my(r = if (op == "fadd", a + b, if (op == "fsub", a - b, a * b)) % P);
  print(op, " ", hex32(a), " ", hex32(b), " ", hex32(r));
}
vectors(d, count) =
{
  my(q = candidate(d)[1] / 4, G = basepoint(d), E = weierstrass(d), edge, k, e, h, Q, W);
  setrand(20261214);
  edge = [0, 1, 2, P - 1, P, P + 1, 2^256 - 1, 2^256 - 2, 2^255, 2^224, 2^32 - 1];
  for (i = 1, #edge, for (j = 1, #edge, fieldop("fadd", edge[i], edge[j]); fieldop("fsub", edge[i], edge[j]); fieldop("fmul", edge[i], edge[j])));
  for (i = 1, count, my(a = random(2^256), b = random(2^256)); fieldop("fadd", a, b); fieldop("fsub", a, b); fieldop("fmul", a, b));
  my(F = firstpoint(d), I = lift(sqrt(Mod(-1, P))));
  print("smallx ", hex32(F[1]), " ", hex32(F[2]));
  print("order4 ", hex32(I), " ", hex32(0));
  print("order4 ", hex32(P - I), " ", hex32(0));
  for (i = 1, count, my(a = random(P - 1) + 1); print("finv ", hex32(a), " ", hex32(lift(1 / Mod(a, P)))));
  for (i = 1, count, my(a = random(q), b = random(2^256)); print("smul ", hex32(a), " ", hex32(b), " ", hex32(a * b % q)));
  for (i = 1, count,
    k = if (i == 1, 1, if (i == 2, q - 1, random(2^256)));
    W = ellmul(E, toW(d, G), k);
    Q = fromW(d, W);
    print("kg ", hex32(k), " ", hex32(Q[1]), " ", hex32(Q[2])));
  for (i = 1, count,
    my(P1 = fromW(d, ellmul(E, toW(d, G), random(q))), P2 = fromW(d, ellmul(E, toW(d, G), random(q))));
    e = random(2^256); h = random(2^256);
    W = elladd(E, ellmul(E, toW(d, P1), e), ellmul(E, toW(d, P2), h));
    Q = fromW(d, W);
    print("dsm ", hex32(e), " ", hex32(h), " ", hex32(P1[1]), " ", hex32(P1[2]), " ",
          hex32(P2[1]), " ", hex32(P2[2]), " ", hex32(Q[1]), " ", hex32(Q[2])));
}
