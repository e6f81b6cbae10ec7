// A real OpenID Connect provider for the identity client's tests, on
// 127.0.0.1 over HTTPS with the test CA's server certificate.
//
//   node oidc_provider.mjs --cert server.pem --key server-key.pem \
//        --client cms-quib --redirect http://127.0.0.1:PORT/callback --out issuer.txt
//
// Registers one public client (PKCE, no secret) for the redirect URI,
// signs every user in as "user-1" without a form (login and consent are
// granted at once), issues refresh tokens, and writes its issuer URL to
// --out once it listens. It runs until it is killed.
import fs from 'node:fs';
import https from 'node:https';
import Provider from 'oidc-provider';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const account = {
  accountId: 'user-1',
  async claims() {
    return {
      sub: 'user-1',
      name: 'Test User',
      email: 'test.user@example.com',
      phone_number: '+86 138 0000 0000',
      picture: 'https://pictures.example/user-1.png',
    };
  },
};

const server = https.createServer({
  cert: fs.readFileSync(args.cert),
  key: fs.readFileSync(args.key),
});
server.listen(0, '127.0.0.1', () => {
  const issuer = `https://127.0.0.1:${server.address().port}`;
  const provider = new Provider(issuer, {
    clients: [{
      client_id: args.client,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: [args.redirect],
    }],
    claims: {
      openid: ['sub'],
      profile: ['name', 'picture'],
      email: ['email'],
      phone: ['phone_number'],
    },
    features: { devInteractions: { enabled: false } },
    findAccount: async (ctx, id) => (id === account.accountId ? account : undefined),
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  });

  // Login and consent are granted without a form.
  provider.use(async (ctx, next) => {
    if (!ctx.path.startsWith('/interaction/')) return next();
    const details = await provider.interactionDetails(ctx.req, ctx.res);
    let result;
    if (details.prompt.name === 'login') {
      result = { login: { accountId: account.accountId } };
    } else {
      const grant = new provider.Grant({ accountId: account.accountId, clientId: details.params.client_id });
      grant.addOIDCScope(details.params.scope);
      result = { consent: { grantId: await grant.save() } };
    }
    // The consent result joins the login result of this interaction, so the
    // login that "prompt=login" asked for counts.
    ctx.redirect(await provider.interactionResult(ctx.req, ctx.res, result, { mergeWithLastSubmission: true }));
  });

  server.on('request', provider.callback());
  fs.writeFileSync(args.out, issuer);
});
